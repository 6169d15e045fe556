// The note as Markdown (with its meetings), as JSON and as a full HTML document.

import { isElement, isText, plainText, type ElementNode, type NoteNode } from "../markdown/nodes";
import { blocksToMarkdown } from "../markdown/write";
import { kMeetingBlock, meetingSection, meetingSectionMarkdown, type MeetingMap } from "./meetings";
import { parseNoteValue } from "./note-value";
import { safeHref, safeImageSrc } from "./urls";

const noMeetings: MeetingMap = new Map();

export function noteToMarkdown(value: unknown, { meetings = noMeetings }: { meetings?: MeetingMap } = {}): string {
  const parts: string[] = [];
  let run: ElementNode[] = [];
  const flush = () => {
    const text = run.length > 0 ? blocksToMarkdown(run) : "";
    if (text) parts.push(text);
    run = [];
  };
  for (const node of parseNoteValue(value)) {
    if (node.type === "title") {
      flush();
      const title = plainText(node).trim();
      if (title) parts.push(`# ${title}`);
    } else if (node.type === kMeetingBlock) {
      flush();
      parts.push(meetingSectionMarkdown(meetingSection(node, meetings)));
    } else run.push(node);
  }
  flush();
  return parts.join("\n\n").replace(/\n{3,}/g, "\n\n");
}

export interface NoteJson {
  title: string;
  body?: string;
  meetings: Array<{
    title: string;
    summary?: string;
    summaryData?: unknown;
    date?: string;
    transcript?: Array<{ end: number; speaker: string; start: number; text: string }> | string;
    notes?: string;
  }>;
}

export function noteToJson(value: unknown, { meetings = noMeetings }: { meetings?: MeetingMap } = {}): NoteJson {
  const nodes = parseNoteValue(value);
  const titleNode = nodes.find((n) => n.type === "title");
  const body = nodes
    .filter((n) => n.type !== "title" && n.type !== kMeetingBlock)
    .map((n) => plainText(n).trim())
    .filter(Boolean)
    .join("\n\n");
  const out: NoteJson = { title: (titleNode && plainText(titleNode).trim()) || "Untitled", meetings: [] };
  if (body) out.body = body;
  for (const block of nodes.filter((n) => n.type === kMeetingBlock)) {
    const s = meetingSection(block, meetings);
    out.meetings.push({
      title: s.title,
      summary: s.summaryText,
      ...(s.summaryData ? { summaryData: s.summaryData } : {}),
      date: s.isoDate,
      transcript: s.segments.length > 0 ? s.segments.map(({ end, speaker, start, text }) => ({ end, speaker, start, text })) : s.transcript,
      notes: s.notes,
    });
  }
  return out;
}

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

function leafHtml(node: NoteNode): string {
  if (!isText(node)) return "";
  let html = escapeHtml(node.text);
  if (node.bold) html = `<strong>${html}</strong>`;
  if (node.italic) html = `<em>${html}</em>`;
  if (node.underline) html = `<u>${html}</u>`;
  if (node.strikethrough) html = `<s>${html}</s>`;
  if (node.code) html = `<code>${html}</code>`;
  return html;
}

const kSameTag: Record<string, string> = {
  title: "h1",
  h1: "h1",
  h2: "h2",
  h3: "h3",
  p: "p",
  blockquote: "blockquote",
  table: "table",
  tr: "tr",
  td: "td",
  th: "th",
};

function nodeHtml(node: NoteNode): string {
  if (!isElement(node)) return leafHtml(node);
  const inner = node.children.map(nodeHtml).join("");
  const tag = kSameTag[node.type];
  if (tag) return `<${tag}>${inner}</${tag}>`;
  switch (node.type) {
    case "code_block":
      return `<pre><code>${node.children.map((l) => escapeHtml(plainText(l))).join("\n")}</code></pre>`;
    case "hr":
      return "<hr>";
    case "img": {
      // Only web and inline image addresses are written; any other image is dropped.
      const src = safeImageSrc(node.url);
      return src ? `<img src="${escapeHtml(src)}">` : "";
    }
    case "a":
    case "link": {
      // A link to anything but the web or mail keeps its text and loses its address.
      const href = safeHref(node.url ?? node.href);
      return href ? `<a href="${escapeHtml(href)}">${inner}</a>` : inner;
    }
    default:
      return inner ? `<div>${inner}</div>` : "";
  }
}

export function noteToHtml(value: unknown): string {
  const body = parseNoteValue(value)
    .map(nodeHtml)
    .filter((html) => html !== "")
    .join("\n");
  return [
    "<!DOCTYPE html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    "<title>Note</title>",
    "</head>",
    "<body>",
    body,
    "</body>",
    "</html>",
  ].join("\n");
}
