// A note's value as the editor holds it: reading any stored shape, the list numbering, the title
// rules, and the clean copy that is saved.

export type NoteText = { text: string } & Record<string, unknown>;
export type NoteElement = { type: string; children: NoteNode[] } & Record<string, unknown>;
export type NoteNode = NoteText | NoteElement;
export type NoteValue = NoteElement[];

export const kUntitledNote = "Untitled note";
export const kUploadPlaceholderTypes: readonly string[] = ["imageUpload", "media_placeholder", "mediaPlaceholder"];
const kTitleSources = ["p", "h1", "h2", "h3", "h4"];
const kListKeys = ["indent", "listStyleType", "listStart", "listRestart", "listRestartPolite", "checked"];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
export const isText = (n: unknown): n is NoteText => isObject(n) && typeof n.text === "string" && !("children" in n);
export const isElement = (n: unknown): n is NoteElement => isObject(n) && Array.isArray(n.children);
export const isUploadPlaceholder = (n: unknown) => isElement(n) && kUploadPlaceholderTypes.includes(n.type);

/** The blocks of a stored value: a list, a JSON text of one, or an object whose content or children is one. */
function blocksOf(content: unknown): unknown[] {
  let v = content;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return [];
    }
  }
  if (Array.isArray(v)) return v;
  if (isObject(v)) {
    if (Array.isArray(v.content)) return v.content;
    if (Array.isArray(v.children)) return v.children;
  }
  return [];
}

// Each rule below reads a node once: the editor's values and stored values are never changed in
// place, and a change makes new objects only along its own path, so a long note's unchanged
// blocks come back as the same objects at the cost of a lookup. That keeps each key typed into a
// long note from copying, comparing and writing out every block.
function once<T>(seen: WeakMap<object, T>, n: object, make: () => T): T {
  if (seen.has(n)) return seen.get(n) as T;
  const out = make();
  seen.set(n, out);
  return out;
}

const kRead = new WeakMap<object, NoteNode>();

// Objects only; every element gets children, at least one empty text.
function readNode(n: unknown): NoteNode | null {
  if (!isObject(n)) return null;
  return once(kRead, n, () => {
    if (typeof n.text === "string" && !Array.isArray(n.children)) return { ...n, text: n.text } as NoteText;
    const children = (Array.isArray(n.children) ? n.children : []).map(readNode).filter((c): c is NoteNode => c !== null);
    const out: NoteElement = { ...n, type: typeof n.type === "string" ? n.type : "p", children: children.length ? children : [{ text: "" }] };
    // What it reads to is read already.
    kRead.set(out, out);
    return out;
  });
}

function readBlocks(content: unknown): NoteValue {
  return blocksOf(content)
    .map(readNode)
    .filter((n): n is NoteNode => n !== null)
    .map((n) => (isElement(n) ? n : { type: "p", children: [n] }));
}

const kNumbered = new WeakMap<object, { position: number; out: NoteElement }>();

/** Numbers every run of list items from 1; a change of style or indent, or a restart mark, starts a run. */
export function renumberLists(blocks: NoteValue): NoteValue {
  let prev: NoteElement | null = null;
  let position = 0;
  return blocks.map((block) => {
    const style = block.listStyleType;
    if (!style && !block.indent) {
      prev = null;
      return block;
    }
    const continues = prev !== null && prev.listStyleType === style && prev.indent === block.indent && !block.listRestart && !block.listRestartPolite;
    position = continues ? position + 1 : 1;
    prev = block;
    if (position === 1 ? !("listStart" in block) : block.listStart === position) return block;
    const known = kNumbered.get(block);
    if (known?.position === position) return known.out;
    const next = { ...block };
    if (position === 1) delete next.listStart;
    else next.listStart = position;
    kNumbered.set(block, { position, out: next });
    return next;
  });
}

const kTexts = new WeakMap<object, string>();
const textOf = (n: NoteNode): string => (isText(n) ? n.text : once(kTexts, n, () => n.children.map(textOf).join("")));
export const blockText = textOf;

const emptyParagraph = (): NoteElement => ({ type: "p", children: [{ text: "" }] });
function titleBlock(text: string): NoteElement {
  return { type: "title", children: [{ text: text === kUntitledNote ? "" : text }] };
}

/** The first block is the one title; later titles are paragraphs; a lone title gets a paragraph after it. */
export function applyTitleRules(blocks: NoteValue, fallbackTitle = ""): NoteValue {
  if (blocks.length === 0) return [titleBlock(fallbackTitle), emptyParagraph()];
  const out = blocks.map((b, i) => (i > 0 && b.type === "title" ? { ...b, type: "p" } : b));
  const first = out[0];
  if (first.type !== "title") {
    if (kTitleSources.includes(first.type)) {
      out[0] = { ...Object.fromEntries(Object.entries(first).filter(([k]) => !kListKeys.includes(k))), type: "title", children: first.children };
    } else out.unshift(titleBlock(fallbackTitle));
  }
  if (out.length === 1) out.push(emptyParagraph());
  return out;
}

export interface NormalizeOptions {
  titleNode?: boolean;
  fallbackTitle?: string;
}

/** The value the editor shows; never fails, unreadable content gives an empty title and paragraph. */
export function normalizeNoteValue(content: unknown, { titleNode = true, fallbackTitle = "" }: NormalizeOptions = {}): NoteValue {
  const blocks = renumberLists(readBlocks(content)).filter((b) => !isUploadPlaceholder(b));
  if (titleNode) return applyTitleRules(blocks, fallbackTitle);
  return blocks.length ? blocks : [emptyParagraph()];
}

const isTransientImage = (n: NoteElement) => {
  if (n.type !== "img") return false;
  const url = typeof n.url === "string" ? n.url : typeof n.src === "string" ? n.src : "";
  return /^(blob|data):/i.test(url) && !n.canonicalSrc;
};

const kCleaned = new WeakMap<object, NoteNode | null>();

function cleanNode(n: NoteNode): NoteNode | null {
  if (isText(n)) return n;
  if (!isElement(n) || isUploadPlaceholder(n) || isTransientImage(n)) return null;
  return once(kCleaned, n, () => {
    const hadElements = n.children.some(isElement);
    const children = n.children.map(cleanNode).filter((c): c is NoteNode => c !== null);
    if (hadElements && !children.some(isElement) && !children.some(isText)) return null;
    const out = { ...n, children: children.length ? children : [{ text: "" }] };
    kCleaned.set(out, out);
    return out;
  });
}

/** The copy that is stored: no upload placeholders, no image that lives only in this window. */
export function cleanNoteValue(value: readonly NoteNode[]): NoteValue {
  return value.map(cleanNode).filter((n): n is NoteElement => n !== null && isElement(n));
}

/** What the page is told on each change. */
export function describeValue(value: NoteValue): { text: string; title: string } {
  const text = value
    .map((b) => textOf(b).trim())
    .filter(Boolean)
    .join("\n");
  const title = value.find((b) => b.type === "title");
  return { text, title: title ? textOf(title) : "" };
}

const kJson = new WeakMap<object, string>();

/** The value as JSON text, the same text `JSON.stringify` writes, each block written once. */
export function noteJson(value: readonly NoteNode[]): string {
  return `[${value.map((b) => once(kJson, b, () => JSON.stringify(b))).join(",")}]`;
}
