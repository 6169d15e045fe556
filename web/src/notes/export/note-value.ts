// A note value as the exports read it: a list, the JSON text of one, or an object holding one;
// objects only, every element with a children list.

import { isElement, isText, type ElementNode, type NoteNode } from "../markdown/nodes";

function normaliseNode(node: unknown, depth: number): NoteNode | null {
  if (!node || typeof node !== "object" || depth > 32) return null;
  if (isText(node)) return node;
  const record = node as Record<string, unknown>;
  const children = Array.isArray(record.children) ? record.children.map((c) => normaliseNode(c, depth + 1)).filter((c): c is NoteNode => c !== null) : [];
  return { ...record, type: typeof record.type === "string" ? record.type : "p", children: children.length > 0 ? children : [{ text: "" }] };
}

export function parseNoteValue(value: unknown): ElementNode[] {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return [];
    }
  }
  if (v && !Array.isArray(v) && typeof v === "object") {
    const o = v as { content?: unknown; children?: unknown };
    v = Array.isArray(o.content) ? o.content : o.children;
  }
  if (!Array.isArray(v)) return [];
  return v.map((n) => normaliseNode(n, 0)).filter(isElement);
}
