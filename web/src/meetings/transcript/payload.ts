// A meeting transcript as stored (combined text and speaker segments) and as the transcript editor
// holds it (one segment node per segment), the payload key that tells two payloads apart, and the
// speaker colours.

export interface TranscriptSegment {
  speaker: string;
  speakerId?: string;
  start: number;
  end: number;
  text: string;
}

export interface TranscriptPayload {
  combinedTranscript: string;
  segments: TranscriptSegment[];
}

export const kSegmentType = "transcriptSegment";
export const kHardBreakType = "hardBreak";
export const kDefaultSpeaker = "Speaker";

export type TranscriptLeaf = { text: string } & Record<string, unknown>;
export type HardBreak = { type: typeof kHardBreakType; children: [{ text: "" }] };
export type SegmentNode = {
  type: typeof kSegmentType;
  segmentIndex: number;
  speaker: string;
  speakerId: string | null;
  start: number;
  end: number;
  children: Array<TranscriptLeaf | HardBreak>;
};
export type TranscriptNode = { type: string; children: unknown[] } & Record<string, unknown>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const blank = (s: unknown) => typeof s !== "string" || s.trim() === "";

/** The valid items of a stored segment list; anything else is ignored. */
export function validSegments(raw: unknown): TranscriptSegment[] {
  if (!Array.isArray(raw)) return [];
  const out: TranscriptSegment[] = [];
  for (const s of raw) {
    if (!isObject(s)) continue;
    const { speaker, speakerId, start, end, text } = s;
    if (typeof speaker !== "string" || typeof start !== "number" || typeof end !== "number" || typeof text !== "string") continue;
    if (speakerId !== undefined && typeof speakerId !== "string") continue;
    out.push({ speaker, ...(speakerId !== undefined ? { speakerId } : {}), start, end, text });
  }
  return out;
}

// 32-bit FNV-1a over UTF-16 code units.
const kFnvOffset = 2166136261;
const kFnvPrime = 16777619;

function feed(hash: number, text: string): number {
  let h = hash;
  for (let i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), kFnvPrime) >>> 0;
  return h;
}

// A payload is never changed once made: its key is worked out once, however often the editor and
// its tab ask for it.
const keys = new WeakMap<TranscriptPayload, string>();

/** Eight lower-case hexadecimal digits; payloads with equal keys count as equal. */
export function payloadKey(payload: TranscriptPayload): string {
  const known = keys.get(payload);
  if (known !== undefined) return known;
  let h = feed(kFnvOffset, payload.combinedTranscript);
  h = feed(h, String(payload.segments.length));
  for (const s of payload.segments) {
    h = feed(h, s.speaker);
    h = feed(h, s.speakerId ?? "");
    h = feed(h, String(s.start));
    h = feed(h, String(s.end));
    h = feed(h, s.text);
  }
  const key = h.toString(16).padStart(8, "0");
  keys.set(payload, key);
  return key;
}

const hardBreak = (): HardBreak => ({ type: kHardBreakType, children: [{ text: "" }] });

/** A segment's text as leaves, a line feed becoming a hard break; a trailing empty line gives no leaf. */
export function textToChildren(text: string): Array<TranscriptLeaf | HardBreak> {
  const lines = text.split("\n");
  const out: Array<TranscriptLeaf | HardBreak> = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push(hardBreak());
    if (line !== "" || i < lines.length - 1 || lines.length === 1) out.push({ text: line });
  });
  // The editor wants a leaf after an inline break.
  if (out.length && !("text" in out[out.length - 1])) out.push({ text: "" });
  return out;
}

export function segmentNode(s: TranscriptSegment, index: number): SegmentNode {
  return { type: kSegmentType, segmentIndex: index, speaker: s.speaker, speakerId: s.speakerId ?? null, start: s.start, end: s.end, children: textToChildren(s.text) };
}

/** What the editor shows for a stored transcript: segment nodes, else one paragraph per non-blank line. */
export function transcriptNodes(payload: TranscriptPayload): TranscriptNode[] {
  if (payload.segments.length) return payload.segments.map(segmentNode);
  return payload.combinedTranscript
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .map((l) => ({ type: "p", children: [{ text: l }] }));
}

// The editor never changes a node in place: a node's text is read once, however often a long
// transcript's payload is built while the user types in one of its segments.
const texts = new WeakMap<object, string>();

/** A node's text, each hard break read as a line feed. */
export function nodeText(n: unknown): string {
  if (!isObject(n)) return "";
  if (typeof n.text === "string" && !Array.isArray(n.children)) return n.text;
  if (n.type === kHardBreakType) return "\n";
  const known = texts.get(n);
  if (known !== undefined) return known;
  const text = Array.isArray(n.children) ? n.children.map(nodeText).join("") : "";
  texts.set(n, text);
  return text;
}

const isSegmentNode = (n: unknown): n is SegmentNode => isObject(n) && n.type === kSegmentType;

/** The payload of the editor's nodes. */
export function payloadOf(nodes: readonly unknown[]): TranscriptPayload {
  const parts: string[] = [];
  const segments: TranscriptSegment[] = [];
  let freeText = false;
  nodes.forEach((n, position) => {
    const text = nodeText(n);
    if (isSegmentNode(n)) {
      const speaker = blank(n.speaker) ? kDefaultSpeaker : n.speaker;
      const start = typeof n.start === "number" && Number.isFinite(n.start) ? n.start : position;
      const end = typeof n.end === "number" && Number.isFinite(n.end) ? n.end : start;
      segments.push({ speaker, ...(blank(n.speakerId) ? {} : { speakerId: n.speakerId as string }), start, end, text });
      parts.push(text.trim() ? `${speaker}:\n${text.trim()}` : `${speaker}:`);
    } else if (text.trim()) {
      parts.push(text.trim());
      freeText = true;
    }
  });
  return { combinedTranscript: parts.join("\n\n").trim(), segments: segments.length && !freeText ? segments : [] };
}

/** Whether a segmented transcript's nodes are anything but its segments in order. */
export function needsRenormalizing(nodes: readonly unknown[]): boolean {
  return nodes.some((n, i) => !isSegmentNode(n) || n.segmentIndex !== i);
}

/** A segmented transcript's nodes put right: segments renumbered, other text taken into a segment, blank nodes dropped. */
export function renormalizeSegments(nodes: readonly unknown[]): SegmentNode[] {
  const out: SegmentNode[] = [];
  for (const n of nodes) {
    if (isSegmentNode(n)) {
      out.push({ ...n, segmentIndex: out.length });
      continue;
    }
    const text = nodeText(n);
    if (!text.trim()) continue;
    const prev = out[out.length - 1];
    const position = out.length;
    const children = isObject(n) && Array.isArray(n.children) ? (n.children as SegmentNode["children"]) : textToChildren(text);
    out.push({
      type: kSegmentType,
      segmentIndex: position,
      speaker: prev?.speaker ?? kDefaultSpeaker,
      speakerId: prev ? prev.speakerId : null,
      start: prev?.start ?? position,
      end: prev?.end ?? position,
      children,
    });
  }
  return out;
}

export const kSpeakerColours = ["#FFCE6C", "#8A5E24", "#9CAFA2", "#B7D957", "color-mix(in oklab, #FFCE6C 65%, #8A5E24)", "color-mix(in oklab, #9CAFA2 62%, #B7D957)"] as const;

/** The 31-based string hash, kept to a signed 32-bit value. */
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; ++i) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** The text colour of a speaker's name: "You" the first, others by the hash of their id or name. */
export function speakerColour(speaker: string, speakerId?: string | null): string {
  if (speaker.trim() === "You") return kSpeakerColours[0];
  const basis = speakerId?.trim() || speaker.trim();
  return kSpeakerColours[Math.abs(stringHash(basis)) % kSpeakerColours.length];
}

/** Minutes and zero-padded seconds, the minutes not wrapped at the hour. */
export function formatTimestamp(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
