// The note value's node shapes: block and inline elements with children, and text leaves with
// their marks.

export interface TextLeaf {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strikethrough?: boolean;
  code?: boolean;
  color?: string;
  backgroundColor?: string;
  [mark: string]: unknown;
}

export interface ElementNode {
  type: string;
  children: NoteNode[];
  [attribute: string]: unknown;
}

export type NoteNode = ElementNode | TextLeaf;

export const kToggleMarker = "\u2063";

export function isText(node: unknown): node is TextLeaf {
  return !!node && typeof node === "object" && typeof (node as { text?: unknown }).text === "string";
}

export function isElement(node: unknown): node is ElementNode {
  return (
    !!node && typeof node === "object" && typeof (node as { type?: unknown }).type === "string" && Array.isArray((node as { children?: unknown }).children)
  );
}

/** The node's text, its descendants' texts joined. */
export function plainText(node: unknown): string {
  if (isText(node)) return node.text;
  if (isElement(node)) return node.children.map(plainText).join("");
  return "";
}

export const indentOf = (node: ElementNode): number => (typeof node.indent === "number" && node.indent > 0 ? node.indent : 0);

export const paragraph = (children: NoteNode[], extra: Record<string, unknown> = {}): ElementNode => ({
  type: "p",
  ...extra,
  children: children.length > 0 ? children : [{ text: "" }],
});
