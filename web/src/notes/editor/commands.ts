// What the menus do to the block that holds the caret: turning it into another kind, inserting a
// new block after it, duplicating and deleting it.

import type { PlateEditor } from "platejs/react";
import type { Point, TElement, TRange, Path } from "platejs";
import { upsertLink } from "@platejs/link";

export type BlockKind = "p" | "h1" | "h2" | "h3" | "h4" | "todo" | "disc" | "decimal" | "toggle" | "code" | "blockquote" | "callout";

export const kTurnInto: Array<{ label: string; kind: BlockKind }> = [
  { label: "Text", kind: "p" },
  { label: "Heading 1", kind: "h1" },
  { label: "Heading 2", kind: "h2" },
  { label: "Heading 3", kind: "h3" },
  { label: "Heading 4", kind: "h4" },
  { label: "To-do list", kind: "todo" },
  { label: "Bulleted list", kind: "disc" },
  { label: "Numbered list", kind: "decimal" },
  { label: "Toggle list", kind: "toggle" },
  { label: "Code", kind: "code" },
  { label: "Quote", kind: "blockquote" },
  { label: "Callout", kind: "callout" },
];

const kListProps = ["indent", "listStyleType", "listStart", "listRestart", "listRestartPolite", "checked"];
const isList = (kind: BlockKind) => kind === "todo" || kind === "disc" || kind === "decimal";

export const startOf = (editor: PlateEditor, at: Path | TRange): Point => editor.api.start(at) ?? { path: Array.isArray(at) ? [...at, 0] : at.anchor.path, offset: 0 };
export const endOf = (editor: PlateEditor, at: Path | TRange): Point => editor.api.end(at) ?? startOf(editor, at);

/**
 * The selection as the page shows it. A key can arrive before the editor has read a caret move
 * from the page, and the title's keys must decide on where the caret really is.
 */
export function liveSelection(editor: PlateEditor): TRange | null {
  const dom = window.getSelection();
  if (dom && dom.rangeCount > 0 && editor.api.isFocused()) {
    const range = editor.api.toSlateRange(dom, { exactMatch: false, suppressThrow: true });
    if (range && JSON.stringify(range) !== JSON.stringify(editor.selection)) editor.tf.select(range);
  }
  return editor.selection;
}

/** The top-level block that holds the caret, never the title. */
export function currentBlock(editor: PlateEditor): [TElement, Path] | null {
  const at = editor.selection?.anchor.path;
  if (!at) return null;
  const path = [at[0]];
  const node = editor.children[at[0]] as TElement | undefined;
  if (!node || node.type === "title") return null;
  return [node, path];
}

export function turnInto(editor: PlateEditor, kind: BlockKind): void {
  const entry = currentBlock(editor);
  if (!entry) return;
  const [node, path] = entry;
  editor.tf.withoutNormalizing(() => {
    if (kind === "code") {
      const text = editor.api.string(path);
      editor.tf.removeNodes({ at: path });
      editor.tf.insertNodes({ type: "code_block", children: [{ type: "code_line", children: [{ text }] }] }, { at: path, select: true });
      return;
    }
    if (node.type === "code_block") {
      const text = editor.api.string(path);
      editor.tf.removeNodes({ at: path });
      editor.tf.insertNodes({ type: "p", children: [{ text }] }, { at: path, select: true });
    }
    editor.tf.unsetNodes(kListProps, { at: path });
    if (isList(kind)) editor.tf.setNodes({ type: "p", indent: 1, listStyleType: kind, ...(kind === "todo" ? { checked: false } : {}) }, { at: path });
    else editor.tf.setNodes({ type: kind }, { at: path });
  });
}

export function newBlock(kind: BlockKind | "table" | "meetingNotes" | "hr"): TElement {
  const empty = [{ text: "" }];
  switch (kind) {
    case "todo":
    case "disc":
    case "decimal":
      return { type: "p", indent: 1, listStyleType: kind, ...(kind === "todo" ? { checked: false } : {}), children: empty };
    case "code":
      return { type: "code_block", children: [{ type: "code_line", children: empty }] };
    case "table": {
      const cell = () => ({ type: "td", children: [{ type: "p", children: [{ text: "" }] }] });
      const row = () => ({ type: "tr", children: [cell(), cell(), cell()] });
      return { type: "table", children: [row(), row(), row()] };
    }
    case "meetingNotes":
      return { type: "meetingNotes", blockId: crypto.randomUUID(), status: "idle", title: "Meeting", children: empty };
    case "hr":
      return { type: "hr", children: empty };
    default:
      return { type: kind, children: empty };
  }
}

/** Puts a block after the current one; an empty paragraph that held the caret gives way to it. */
export function insertBlock(editor: PlateEditor, block: TElement, { select = true } = {}): void {
  const at = editor.selection?.anchor.path[0] ?? editor.children.length - 1;
  const current = editor.children[at] as TElement | undefined;
  const replaceable = current && current.type === "p" && !current.listStyleType && editor.api.string([at]) === "";
  editor.tf.withoutNormalizing(() => {
    const target = [at + 1];
    editor.tf.insertNodes(block, { at: target });
    if (replaceable) editor.tf.removeNodes({ at: [at] });
    const path = replaceable ? [at] : target;
    if (select) editor.tf.select(startOf(editor, path));
  });
}

export function duplicateBlock(editor: PlateEditor): void {
  const entry = currentBlock(editor);
  if (!entry) return;
  editor.tf.insertNodes(structuredClone(entry[0]), { at: [entry[1][0] + 1] });
}

export function deleteBlock(editor: PlateEditor): void {
  const entry = currentBlock(editor);
  if (!entry || entry[1][0] === 0) return;
  editor.tf.removeNodes({ at: entry[1] });
}

/** Replaces the selected text with an inline equation of that text. */
export function markAsEquation(editor: PlateEditor): void {
  const selection = editor.selection;
  if (!selection) return;
  const tex = editor.api.string(selection);
  if (!tex.trim()) return;
  editor.tf.withoutNormalizing(() => {
    editor.tf.delete({ at: selection });
    editor.tf.insertNodes({ type: "inline_equation", texts: [tex], children: [{ text: "" }] }, { select: true });
  });
}

/** Whether the selection runs from the start of a block to the end of one. */
export function spansWholeBlocks(editor: PlateEditor): boolean {
  const selection = editor.selection;
  if (!selection) return false;
  const [start, end] = [startOf(editor, selection), endOf(editor, selection)];
  return editor.api.isStart(start, [start.path[0]]) && editor.api.isEnd(end, [end.path[0]]);
}

/** The address of the link that holds the start of `range`, if any. */
export function linkAt(editor: PlateEditor, range: TRange): string | null {
  const above = editor.api.above<TElement>({ at: startOf(editor, range), match: { type: "a" } });
  return above && typeof above[0].url === "string" ? above[0].url : null;
}

/** Makes the text of `range` a link to `url` (an existing link there gets the new address), and
 * puts the caret after it. */
export function applyLink(editor: PlateEditor, range: TRange, url: string): void {
  editor.tf.select(range);
  upsertLink(editor, { url, skipValidation: true });
  editor.tf.collapse({ edge: "end" });
  editor.tf.focus();
}
