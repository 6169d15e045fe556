// The meeting sections of an export: each meeting block with its transcription when it could be
// fetched, else with the block's own fields.

import { blocksToMarkdown } from "../markdown/write";
import { isElement, plainText, type ElementNode } from "../markdown/nodes";
import { parseNoteValue } from "./note-value";

export interface Segment {
  speaker: string;
  speakerId?: string;
  start: number;
  end: number;
  text: string;
}

export interface SummaryData {
  actionItems?: Array<{ text: string; citations?: number[] }>;
  sections?: Array<{ title: string; bullets?: Array<{ text: string; citations?: number[] }> }>;
}

export interface MeetingTranscription {
  id?: string;
  status?: string;
  title?: string;
  createdAt?: number | string;
  combinedTranscript?: string;
  segments?: unknown[];
  summary?: string;
  summaryContent?: string;
  summaryData?: SummaryData;
}

export type MeetingMap = Map<string, MeetingTranscription>;

export interface MeetingSection {
  title: string;
  date?: string;
  summaryMarkdown?: string;
  summaryText?: string;
  summaryData?: SummaryData;
  segments: Segment[];
  transcript?: string;
  notes?: string;
}

export const kMeetingBlock = "meetingNotes";
export const kFetchTimeoutMs = 10_000;

export function isValidSegment(s: unknown): s is Segment {
  if (!s || typeof s !== "object") return false;
  const x = s as Record<string, unknown>;
  return (
    typeof x.speaker === "string" &&
    typeof x.start === "number" &&
    typeof x.end === "number" &&
    typeof x.text === "string" &&
    (x.speakerId === undefined || typeof x.speakerId === "string")
  );
}

/** A segment's start as m:ss, or h:mm:ss from one hour on. */
export function segmentTime(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

const kEntities: Record<string, string> = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };

/** Summary HTML as Markdown, or as plain text with headings left bare. */
export function summaryHtmlToText(html: string, headings: boolean): string {
  return html
    .replace(/<h([1-3])[^>]*>/gi, (_m, d: string) => (headings ? `${"#".repeat(Number(d))} ` : ""))
    .replace(/<li[^>]*>/gi, "- ")
    .replace(/<br\s*\/?>|<\/p>|<\/li>|<\/h[1-6]>/gi, "\n")
    .replace(/<[^>]+>/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/&(amp|lt|gt|quot|#39);/g, (m) => kEntities[m])
    .trim();
}

function summaryDataMarkdown(data: SummaryData): string {
  const cite = (c?: number[]) => (c ?? []).map((n) => ` [${n}]`).join("");
  const groups: string[] = [];
  if (data.actionItems?.length) groups.push(["#### Action items", ...data.actionItems.map((a) => `- [ ] ${a.text}${cite(a.citations)}`)].join("\n"));
  for (const s of data.sections ?? []) groups.push([`#### ${s.title}`, ...(s.bullets ?? []).map((b) => `- ${b.text}${cite(b.citations)}`)].join("\n"));
  return groups
    .map((g) => `${g}\n`)
    .join("\n")
    .trim();
}

function summaryContentBlocks(text: string | undefined): ElementNode[] | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as unknown;
    if (!Array.isArray(parsed)) return null;
    const blocks = parseNoteValue(parsed);
    return blocks.length > 0 ? blocks : null;
  } catch {
    return null;
  }
}

/** Block notes given as a document's JSON text are reduced to its text runs. */
function notesText(value: unknown): string | undefined {
  if (typeof value !== "string" || !value.trim()) return undefined;
  try {
    const doc = JSON.parse(value) as unknown;
    const lines: string[] = [];
    const walk = (n: unknown) => {
      if (!n || typeof n !== "object") return;
      const x = n as { type?: string; text?: string; content?: unknown[] };
      if (typeof x.text === "string") lines.push(x.text);
      for (const c of x.content ?? []) walk(c);
      if (x.type && ["paragraph", "heading", "listItem"].includes(x.type)) lines.push("\n");
    };
    walk(doc);
    return lines.join("").trim() || undefined;
  } catch {
    return value.trim();
  }
}

function dateText(value: unknown): string | undefined {
  if (value === undefined || value === null || value === "") return undefined;
  const d = new Date(value as string | number);
  return Number.isNaN(d.getTime()) ? undefined : d.toLocaleDateString();
}

function isoDate(value: unknown): string | undefined {
  if (value === undefined || value === null || value === "") return undefined;
  const d = new Date(value as string | number);
  return Number.isNaN(d.getTime()) ? undefined : d.toISOString();
}

export function meetingSection(block: ElementNode, meetings: MeetingMap): MeetingSection & { isoDate?: string } {
  const id = typeof block.meetingTranscriptionId === "string" ? block.meetingTranscriptionId : undefined;
  const preview = (block.transcriptionPreview ?? {}) as MeetingTranscription;
  const fetched = id ? meetings.get(id) : undefined;
  const t: MeetingTranscription = { ...preview, ...(fetched ?? {}) };
  const title = (typeof block.title === "string" && block.title.trim()) || t.title?.trim() || "Meeting";
  const when = preview.createdAt ?? block.createdAt ?? t.createdAt;
  const content = summaryContentBlocks(t.summaryContent);
  let summaryMarkdown: string | undefined;
  let summaryText: string | undefined;
  if (content) {
    summaryMarkdown = blocksToMarkdown(content);
    summaryText = content
      .map(plainText)
      .filter((x) => x.trim())
      .join("\n");
  } else if (t.summary?.trim()) {
    summaryMarkdown = summaryHtmlToText(t.summary, true);
    summaryText = summaryHtmlToText(t.summary, false);
  } else if (t.summaryData) {
    summaryMarkdown = summaryDataMarkdown(t.summaryData);
    summaryText = summaryMarkdown;
  }
  const segments = (t.segments ?? []).filter(isValidSegment);
  return {
    title,
    date: dateText(when),
    isoDate: isoDate(when),
    summaryMarkdown: summaryMarkdown || undefined,
    summaryText: summaryText || undefined,
    summaryData: !content && !t.summary?.trim() ? t.summaryData : undefined,
    segments,
    transcript: t.combinedTranscript?.trim() || undefined,
    notes: notesText(block.notes),
  };
}

export function meetingSectionMarkdown(section: MeetingSection): string {
  const lines = [`## ${section.title}`, ""];
  if (section.date) lines.push(`*${section.date}*`, "");
  if (section.summaryMarkdown) lines.push("### Summary", "", section.summaryMarkdown, "");
  if (section.segments.length > 0) {
    lines.push("### Transcript", "");
    section.segments.forEach((s, i) => lines.push(`**[${i + 1}] ${segmentTime(s.start)} ${s.speaker}**: ${s.text.trim()}`, ""));
  } else if (section.transcript) lines.push("### Transcript", "", section.transcript, "");
  if (section.notes) lines.push("### Notes", "", section.notes, "");
  return lines.join("\n").trim();
}

export const meetingBlocks = (value: ElementNode[]) => value.filter((n) => isElement(n) && n.type === kMeetingBlock);

export interface FetchMeetingsDeps {
  isOnline(): boolean;
  /** "transcriptions:getMeeting" with {transcriptionId}. */
  getMeeting(transcriptionId: string): Promise<MeetingTranscription>;
  warn(message: string, ...values: unknown[]): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(id: unknown): void;
}

/** The note's meeting transcriptions by id; a fetch that fails or times out leaves its block's own fields. */
export async function fetchNoteMeetings(deps: FetchMeetingsDeps, value: unknown): Promise<MeetingMap> {
  const out: MeetingMap = new Map();
  if (!deps.isOnline()) return out;
  const ids = [
    ...new Set(
      meetingBlocks(parseNoteValue(value))
        .map((b) => b.meetingTranscriptionId)
        .filter((id): id is string => typeof id === "string" && id !== ""),
    ),
  ];
  await Promise.all(
    ids.map(async (id) => {
      let timer: unknown;
      const timeout = new Promise<never>((_r, reject) => {
        timer = deps.setTimer(() => reject(new Error("Timed out fetching meeting transcription")), kFetchTimeoutMs);
      });
      try {
        out.set(id, await Promise.race([deps.getMeeting(id), timeout]));
      } catch (e) {
        deps.warn("[note-export] failed to fetch meeting transcription", e);
      } finally {
        deps.clearTimer(timer);
      }
    }),
  );
  return out;
}
