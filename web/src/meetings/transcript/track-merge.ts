// The two tracks of a meeting, transcribed again, made into one transcript: the microphone is
// "You", the system track "Participant" (numbered when it tells voices apart), microphone passages
// that are only the system audio heard again are dropped, and the rest is put in time order.
// A pure function of its two inputs.

import type { TranscriptSegment } from "./payload";

export interface TrackSegment {
  speaker?: string | null;
  start: number;
  end: number;
  text: string;
}

export interface TrackResult {
  text?: string | null;
  segments?: TrackSegment[] | null;
  /** Milliseconds. */
  duration?: number | null;
}

export interface MergedTranscript {
  combinedTranscript: string;
  duration: number | null;
  micTranscript: string;
  systemTranscript: string;
  segments: Required<TranscriptSegment>[];
  wordCount: number;
}

type Merged = Required<TranscriptSegment>;

const kEchoWindowS = 3;
const kMinIntervalS = 0.5;
const kTokenRatio = 2;
const kMinSimilarityTokens = 3;
const kSimilarity = 0.75;

/** Lower-cased words without ASCII punctuation; empty ones dropped. */
export function tokens(text: string): string[] {
  return text
    .toLowerCase()
    .split(/\s+/u)
    .map((w) => w.replace(/[!-/:-@[-`{-~]/g, ""))
    .filter(Boolean);
}

export function jaccard(a: readonly string[], b: readonly string[]): number {
  if (!a.length || !b.length) return 0;
  const sa = new Set(a);
  const sb = new Set(b);
  let both = 0;
  for (const t of sa) if (sb.has(t)) ++both;
  return both / new Set([...sa, ...sb]).size;
}

function trackSegments(base: "You" | "Participant", track: TrackResult): Merged[] {
  const text = (track.text ?? "").trim();
  const segments = track.segments ?? [];
  if (!segments.length) return text ? [{ speaker: base, speakerId: base, start: 0, end: (track.duration ?? 0) / 1000, text }] : [];
  const labels = new Set(segments.map((s) => (typeof s.speaker === "string" ? s.speaker.trim() : "")).filter(Boolean));
  const numbered = base === "Participant" && labels.size > 1;
  const seen: string[] = [];
  const out: Merged[] = [];
  for (const s of segments) {
    const t = (s.text ?? "").trim();
    if (!t) continue;
    const label = typeof s.speaker === "string" ? s.speaker.trim() : "";
    let speaker: string = base;
    let speakerId: string = base;
    if (numbered && label) {
      if (!seen.includes(label)) seen.push(label);
      const n = seen.indexOf(label) + 1;
      speaker = `${base} ${n}`;
      speakerId = `${base}:${n - 1}`;
    }
    out.push({ speaker, speakerId, start: s.start, end: s.end, text: t });
  }
  return out;
}

const endOf = (s: Merged) => Math.max(Number.isNaN(s.end) ? s.start : s.end, s.start + kMinIntervalS);

function isEcho(mic: Merged, micTokens: string[], sys: Merged, sysTokens: string[]): boolean {
  if (!(sys.start < endOf(mic) && mic.start < endOf(sys))) return false;
  if (!sysTokens.length || micTokens.length > kTokenRatio * sysTokens.length) return false;
  const micSet = new Set(micTokens);
  const sysSet = new Set(sysTokens);
  if (micSet.size > sysSet.size && [...sysSet].every((t) => micSet.has(t))) return false;
  if (micTokens.length === sysTokens.length && micTokens.every((t, i) => t === sysTokens[i])) return true;
  return micTokens.length >= kMinSimilarityTokens && jaccard(micTokens, sysTokens) >= kSimilarity;
}

/** The microphone segments that are not the system audio heard again, in their order. */
export function suppressEcho(mic: readonly Merged[], system: readonly Merged[]): Merged[] {
  const sysTokens = system.map((s) => tokens(s.text));
  return mic.filter((m) => {
    const mt = tokens(m.text);
    if (!mt.length) return true;
    return !system.some((s, i) => s.start >= m.start - kEchoWindowS && s.start <= m.start + kEchoWindowS && isEcho(m, mt, s, sysTokens[i]));
  });
}

// Stable, by start; a start that is not a number is never less than another.
function byStart(list: Merged[]): Merged[] {
  return list
    .map((s, i) => ({ s, i }))
    .sort((a, b) => (a.s.start < b.s.start ? -1 : b.s.start < a.s.start ? 1 : a.i - b.i))
    .map(({ s }) => s);
}

/** Runs of one speaker as "Speaker:", a line feed and their texts, the runs apart by a blank line. */
export function chronologicalTranscript(segments: readonly Merged[]): string {
  const turns: Array<{ speaker: string; text: string }> = [];
  for (const s of segments) {
    const last = turns[turns.length - 1];
    if (last && last.speaker === s.speaker) last.text = `${last.text} ${s.text}`.trim();
    else turns.push({ speaker: s.speaker, text: s.text });
  }
  return turns
    .map((t) => `${t.speaker}:\n${t.text}`)
    .join("\n\n")
    .trim();
}

export function mergeTracks(mic: TrackResult, system: TrackResult): MergedTranscript | null {
  const micText = (mic.text ?? "").trim();
  const systemText = (system.text ?? "").trim();
  const sys = trackSegments("Participant", system);
  let you = trackSegments("You", mic);
  if (you.length && sys.length) you = suppressEcho(you, sys);
  const segments = byStart([...you, ...sys]);
  let combined = chronologicalTranscript(segments);
  if (!combined)
    combined = [micText ? `You:\n${micText}` : "", systemText ? `Participant:\n${systemText}` : ""]
      .filter(Boolean)
      .join("\n\n")
      .trim();
  if (!combined) return null;
  const durations = [mic.duration, system.duration].filter((d): d is number => typeof d === "number");
  return {
    combinedTranscript: combined,
    duration: durations.length ? Math.max(...durations) : null,
    micTranscript: micText,
    systemTranscript: systemText,
    segments,
    wordCount: combined.split(/\s+/).filter(Boolean).length,
  };
}
