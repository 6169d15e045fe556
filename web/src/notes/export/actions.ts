// Copying and exporting a note: its meetings fetched, the note converted, then copied or saved.

import { toasts } from "../../ui/toasts";
import { plainText, type ElementNode } from "../markdown/nodes";
import type { NotesServices } from "../list/services";
import { noteToHtml, noteToJson, noteToMarkdown } from "./convert";
import { exportFileName } from "./file-name";
import { fetchNoteMeetings, type MeetingMap } from "./meetings";
import { parseNoteValue } from "./note-value";

export type ExportFormat = "markdown" | "html";

const meetingsOf = (services: NotesServices, value: unknown): Promise<MeetingMap> =>
  fetchNoteMeetings(
    {
      isOnline: () => services.isOnline(),
      getMeeting: (id) => services.getMeeting(id),
      warn: services.warn,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    },
    value,
  );

/** The value with a title node first, holding the note's title when it had none. */
export function withTitleNode(value: unknown, title: string): ElementNode[] {
  const nodes = parseNoteValue(value);
  if (nodes[0]?.type === "title") return nodes;
  return [{ type: "title", children: [{ text: title }] }, ...nodes];
}

/** The content a list action works on: the cached row when it holds unsent edits, else the list's. */
export async function listedNoteValue(services: NotesServices, note: { id: string; title: string; contentJson?: unknown }): Promise<ElementNode[]> {
  const userId = services.currentUserId();
  const row = userId ? await services.getCachedNote(note.id, userId).catch(() => null) : null;
  if (row && !row.synced) return withTitleNode(row.content_json, row.title);
  return withTitleNode(note.contentJson ?? [], note.title);
}

export async function copyNoteAsMarkdown(services: NotesServices, value: unknown): Promise<boolean> {
  try {
    const text = noteToMarkdown(value, { meetings: await meetingsOf(services, value) });
    if (await services.copyText(text)) {
      toasts.success("Copied as Markdown");
      return true;
    }
  } catch (e) {
    services.warn("[note-export] copy failed", e);
  }
  toasts.error("Failed to copy");
  return false;
}

export async function copyNoteAsJson(services: NotesServices, value: unknown): Promise<boolean> {
  try {
    const text = JSON.stringify(noteToJson(value, { meetings: await meetingsOf(services, value) }), null, 2);
    if (await services.copyText(text)) {
      toasts.success("Copied as JSON");
      return true;
    }
  } catch (e) {
    services.warn("[note-export] copy failed", e);
  }
  toasts.error("Failed to copy");
  return false;
}

export async function exportNote(services: NotesServices, value: unknown, title: string, format: ExportFormat): Promise<void> {
  const name = exportFileName(title);
  if (format === "markdown") services.download(`${name}.md`, noteToMarkdown(value, { meetings: await meetingsOf(services, value) }));
  else services.download(`${name}.html`, noteToHtml(value));
}

export const titleOf = (value: ElementNode[]) => {
  const node = value.find((n) => n.type === "title");
  return node ? plainText(node).trim() : "";
};
