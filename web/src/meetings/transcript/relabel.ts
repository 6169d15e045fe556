// Renaming the speakers of a meeting transcription: the speakers listed from its segments and the
// labels of its transcripts, the changes made into an id map and a label map, and those applied to
// every field that names a speaker.

import type { TranscriptSegment } from "./payload";

export interface Speaker {
  id: string;
  label: string;
}

export interface RenameChange {
  speakerId: string;
  previousName: string;
  nextName: string;
}

export interface RelabelMaps {
  byId: Map<string, string>;
  byLabel: Map<string, string>;
}

/** The fields relabelling reads and may change. */
export interface RelabelSource {
  combinedTranscript?: string | null;
  micTranscript?: string | null;
  systemTranscript?: string | null;
  summary?: string | null;
  segments?: TranscriptSegment[];
  participants?: unknown;
  actionItems?: unknown;
  keyTopics?: unknown;
}

export const segmentKey = (s: TranscriptSegment) => s.speakerId?.trim() || `label:${s.speaker}`;
// "Name:" at a line start, after optional blanks.
const kLineLabel = /^([ \t]*)([^:\n]{1,60}):/gm;

/** Each distinct speaker of the segments, then each line-start label of the transcripts not listed yet. */
export function listSpeakers(t: RelabelSource): Speaker[] {
  const out: Speaker[] = [];
  const ids = new Set<string>();
  const labels = new Set<string>();
  for (const s of t.segments ?? []) {
    const id = segmentKey(s);
    if (ids.has(id)) continue;
    ids.add(id);
    labels.add(s.speaker.trim());
    out.push({ id, label: s.speaker.trim() });
  }
  for (const text of [t.combinedTranscript, t.micTranscript, t.systemTranscript]) {
    for (const m of (text ?? "").matchAll(kLineLabel)) {
      const label = m[2].trim();
      if (!label || labels.has(label)) continue;
      labels.add(label);
      out.push({ id: `label:${label}`, label });
    }
  }
  return out;
}

/** Trimmed; blank or unchanged ones dropped; one per speaker id, the last winning. */
export function normalizeChanges(changes: readonly RenameChange[]): RenameChange[] {
  const byId = new Map<string, RenameChange>();
  for (const c of changes) {
    const nextName = c.nextName.trim();
    const previousName = c.previousName.trim();
    if (!nextName || nextName === previousName) continue;
    byId.delete(c.speakerId);
    byId.set(c.speakerId, { speakerId: c.speakerId, previousName, nextName });
  }
  return [...byId.values()];
}

export function buildRelabelMaps(changes: readonly RenameChange[], speakers: readonly Speaker[]): RelabelMaps {
  const byId = new Map<string, string>();
  const byLabel = new Map<string, string>();
  const conflicting = new Set<string>();
  for (const c of changes) {
    byId.set(c.speakerId, c.nextName);
    if (conflicting.has(c.previousName)) continue;
    const had = byLabel.get(c.previousName);
    if (had !== undefined && had !== c.nextName) {
      byLabel.delete(c.previousName);
      conflicting.add(c.previousName);
    } else byLabel.set(c.previousName, c.nextName);
  }
  // A label shared by several speakers is renamed by label only when all of them are renamed.
  const idsByLabel = new Map<string, Set<string>>();
  for (const s of speakers) idsByLabel.set(s.label, (idsByLabel.get(s.label) ?? new Set()).add(s.id));
  const renamed = new Set(changes.map((c) => c.speakerId));
  for (const [label, ids] of idsByLabel) {
    if (ids.size < 2 || !byLabel.has(label)) continue;
    const relabelled = changes.filter((c) => c.previousName === label).map((c) => c.speakerId);
    const same = relabelled.length === ids.size && relabelled.every((id) => ids.has(id));
    if (!same) byLabel.delete(label);
  }
  // Speakers already called by a new name keep it, so they are not taken for the renamed one.
  const newNames = new Set(changes.map((c) => c.nextName));
  for (const s of speakers) if (newNames.has(s.label) && !renamed.has(s.id) && !byId.has(s.id)) byId.set(s.id, s.label);
  return { byId, byLabel };
}

/** The new name of a label: the exact label, else its part before a dash separator with the rest kept. */
export function lookupLabel(label: string, byLabel: ReadonlyMap<string, string>): string | undefined {
  const exact = byLabel.get(label.trim());
  if (exact !== undefined) return exact;
  const m = /^(.*?)( [-–—] .*)$/s.exec(label);
  if (!m) return undefined;
  const head = byLabel.get(m[1].trim());
  return head === undefined ? undefined : head + m[2];
}

const escape = (s: string) => s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c] as string);

function relabelLines(text: string, byLabel: ReadonlyMap<string, string>): string {
  return text.replace(kLineLabel, (whole, lead: string, label: string) => {
    const next = lookupLabel(label, byLabel);
    return next === undefined ? whole : `${lead}${next}:`;
  });
}

function relabelSummary(html: string, byLabel: ReadonlyMap<string, string>): string {
  const unescape = (s: string) => s.replace(/&lt;|&gt;|&quot;|&amp;/g, (e) => ({ "&lt;": "<", "&gt;": ">", "&quot;": '"', "&amp;": "&" })[e] as string);
  return relabelLines(html, byLabel)
    .replace(/<(strong|b)>([^<]{1,60})<\/\1>/g, (whole, tag: string, inner: string) => {
      const next = lookupLabel(unescape(inner), byLabel);
      return next === undefined ? whole : `<${tag}>${escape(next)}</${tag}>`;
    })
    .replace(/\[([^\]\n]{1,60})\]/g, (whole, inner: string) => {
      const next = lookupLabel(inner, byLabel);
      return next === undefined ? whole : `[${next}]`;
    });
}

const kNameKey = /speaker|name|participant/i;

function relabelValue(value: unknown, byLabel: ReadonlyMap<string, string>, underName: boolean): unknown {
  if (typeof value === "string") return underName ? (lookupLabel(value, byLabel) ?? value) : value;
  if (Array.isArray(value)) return value.map((v) => relabelValue(v, byLabel, underName));
  if (typeof value === "object" && value !== null)
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, relabelValue(v, byLabel, underName || kNameKey.test(k))]));
  return value;
}

/** The fields that change under the maps; nothing when both maps are empty. */
export function applyRelabel(t: RelabelSource, { byId, byLabel }: RelabelMaps): Partial<RelabelSource> {
  if (byId.size === 0 && byLabel.size === 0) return {};
  const out: Partial<RelabelSource> = {};
  for (const field of ["combinedTranscript", "micTranscript", "systemTranscript"] as const) {
    const text = t[field];
    if (typeof text !== "string") continue;
    const next = relabelLines(text, byLabel);
    if (next !== text) out[field] = next;
  }
  if (typeof t.summary === "string") {
    const next = relabelSummary(t.summary, byLabel);
    if (next !== t.summary) out.summary = next;
  }
  if (t.segments) {
    let changed = false;
    const segments = t.segments.map((s) => {
      const next = byId.get(segmentKey(s)) ?? (s.speakerId?.trim() ? undefined : lookupLabel(s.speaker, byLabel));
      if (next === undefined || (next === s.speaker && next === s.speakerId)) return s;
      changed = true;
      return { ...s, speaker: next, speakerId: next };
    });
    if (changed) out.segments = segments;
  }
  for (const field of ["participants", "actionItems", "keyTopics"] as const) {
    if (t[field] === undefined || t[field] === null) continue;
    const next = relabelValue(t[field], byLabel, kNameKey.test(field));
    if (JSON.stringify(next) !== JSON.stringify(t[field])) out[field] = next;
  }
  return out;
}

/** The fields a rename changes, given the listed speakers and the dialog's inputs in their order, and how many speakers it renames. */
export function renameSpeakers(t: RelabelSource, speakers: readonly Speaker[], inputs: readonly string[]): { fields: Partial<RelabelSource>; count: number } {
  const changes = normalizeChanges(speakers.map((s, i) => ({ speakerId: s.id, previousName: s.label, nextName: inputs[i] ?? s.label })));
  return { fields: applyRelabel(t, buildRelabelMaps(changes, speakers)), count: changes.length };
}
