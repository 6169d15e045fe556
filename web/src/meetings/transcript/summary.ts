// A meeting summary in the summary editor: its content from the stored fields (editor nodes, else
// the summary HTML, else the structured summary), the key that tells a new source, and the
// citations "[n]" that point into the transcript.

import { htmlToBlocks, sanitizeHtml } from "../../notes/markdown/html";
import { renumberLists, type NoteElement, type NoteValue } from "../../notes/editor/value";
import { formatTimestamp, type TranscriptSegment } from "./payload";

export interface SummaryData {
  actionItems?: Array<{ text?: unknown; citations?: unknown }>;
  sections?: Array<{ title?: unknown; bullets?: Array<{ text?: unknown; citations?: unknown }> }>;
}

export interface SummarySource {
  summary?: string | null;
  summaryContent?: string | null;
  summaryData?: SummaryData | null;
}

export interface Citation {
  id: string;
  segmentIndex: number;
  text: string;
  timestamp: string | null;
}

const kMaxDepth = 32;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function wellFormed(n: unknown, depth: number): boolean {
  if (!isObject(n) || depth > kMaxDepth) return false;
  if (typeof n.text === "string") return true;
  return typeof n.type === "string" && Array.isArray(n.children) && n.children.length > 0 && n.children.every((c) => wellFormed(c, depth + 1));
}

function storedNodes(summaryContent: string | null | undefined): NoteValue | null {
  if (!summaryContent) return null;
  try {
    const v = JSON.parse(summaryContent) as unknown;
    return Array.isArray(v) && v.length > 0 && v.every((n) => wellFormed(n, 1)) ? (v as NoteValue) : null;
  } catch {
    return null;
  }
}

// A list item starting "[ ] " or "[x] " is a to-do item.
function todo(block: NoteElement): NoteElement {
  if (!block.listStyleType) return block;
  const first = block.children.find((c) => "text" in c) as { text: string } | undefined;
  const m = first ? /^\[( |x)\] /i.exec(first.text) : null;
  if (!first || !m) return block;
  return { ...block, listStyleType: "todo", checked: m[1].toLowerCase() === "x", children: block.children.map((c) => (c === first ? { ...c, text: first.text.slice(m[0].length) } : c)) };
}

function htmlNodes(summary: string | null | undefined): NoteValue | null {
  if (!summary?.trim()) return null;
  const blocks = htmlToBlocks(summary) as unknown as NoteValue;
  return blocks.length ? renumberLists(blocks.map(todo)) : null;
}

const cited = (text: unknown, citations: unknown) =>
  String(text ?? "") + (Array.isArray(citations) ? citations.filter((c) => Number.isInteger(c) && (c as number) > 0).map((c) => ` [${c}]`).join("") : "");

function dataNodes(data: SummaryData | null | undefined): NoteValue | null {
  if (!isObject(data)) return null;
  const out: NoteValue = [];
  const items = Array.isArray(data.actionItems) ? data.actionItems : [];
  const sections = Array.isArray(data.sections) ? data.sections : [];
  if (!items.length && !sections.length) return null;
  out.push({ type: "h3", children: [{ text: "Action items" }] });
  for (const a of items) out.push({ type: "p", indent: 1, listStyleType: "todo", checked: false, children: [{ text: cited(a.text, a.citations) }] });
  for (const s of sections) {
    out.push({ type: "h3", children: [{ text: String(s.title ?? "") }] });
    for (const b of Array.isArray(s.bullets) ? s.bullets : []) out.push({ type: "p", indent: 1, listStyleType: "disc", children: [{ text: cited(b.text, b.citations) }] });
  }
  return out;
}

/** What the summary editor shows, the first available of the stored forms. */
export function summaryNodes(s: SummarySource): NoteValue {
  return storedNodes(s.summaryContent) ?? htmlNodes(s.summary) ?? dataNodes(s.summaryData) ?? [{ type: "p", children: [{ text: "" }] }];
}

export function hasSummaryContent(s: SummarySource): boolean {
  return !!(storedNodes(s.summaryContent) ?? htmlNodes(s.summary) ?? dataNodes(s.summaryData));
}

/** What tells a new source of the summary from the one loaded. */
export function summarySourceKey(s: SummarySource): string {
  if (s.summaryContent) return `content:${s.summaryContent}`;
  if (s.summary?.trim()) return `html:${sanitizeHtml(s.summary)}`;
  return `data:${JSON.stringify(s.summaryData ?? null)}`;
}

const kCitation = /\[(\d+)\]/g;
const numbersIn = (text: string) => [...text.matchAll(kCitation)].map((m) => Number(m[1])).filter((n) => n > 0);

function contentTexts(n: unknown, depth: number, out: string[]): void {
  if (depth > kMaxDepth) return;
  if (Array.isArray(n)) for (const c of n) contentTexts(c, depth + 1, out);
  else if (isObject(n)) {
    if (typeof n.text === "string") out.push(n.text);
    if (Array.isArray(n.children)) contentTexts(n.children, depth, out);
  }
}

/** The citation numbers of the summary, ascending. */
export function citationNumbers(s: SummarySource): number[] {
  const found = new Set<number>(numbersIn(s.summary ?? ""));
  if (s.summaryContent) {
    try {
      const texts: string[] = [];
      contentTexts(JSON.parse(s.summaryContent), 0, texts);
      for (const t of texts) for (const n of numbersIn(t)) found.add(n);
    } catch {
      // Not editor nodes: no citations from there.
    }
  }
  const data = s.summaryData;
  const fromList = (list: unknown) => {
    if (Array.isArray(list)) for (const c of list) if (Number.isInteger(c) && (c as number) > 0) found.add(c as number);
  };
  for (const a of data?.actionItems ?? []) fromList(a.citations);
  for (const sec of data?.sections ?? []) for (const b of sec.bullets ?? []) fromList(b.citations);
  return [...found].sort((a, b) => a - b);
}

/** Citation n points to segment n − 1, else to line n − 1 of the transcript. */
export function citationOf(n: number, segments: readonly TranscriptSegment[], combinedTranscript: string): Citation {
  const segment = segments[n - 1];
  const lines = combinedTranscript.split("\n").filter((l) => l.trim());
  const text = segment?.text.trim() || lines[n - 1]?.trim() || `Referenced segment ${n}`;
  return { id: String(n), segmentIndex: n - 1, text, timestamp: segment ? formatTimestamp(segment.start) : null };
}

export function citationLabel(c: Citation): string {
  return `Jump to citation ${c.id}${c.timestamp ? ` (${c.timestamp})` : ""}`;
}
