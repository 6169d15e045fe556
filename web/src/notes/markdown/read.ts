// Reading the dialect: line rewrites that turn its tags and attributes into forms the Markdown
// library reads (toggles become bulleted items with the toggle marker, trailing attributes become
// block attribute markers), the library's tree turned into note nodes, then the markers applied.

import type { List, ListItem, Nodes, PhrasingContent, RootContent, Table } from "mdast";
import { colourNameOf, leafColour, withColourName } from "./colours";
import { indentOf, isElement, isText, kToggleMarker, paragraph, plainText, type ElementNode, type NoteNode, type TextLeaf } from "./nodes";
import { safeHref, safeImageSrc, safeMediaSrc } from "../export/urls";
import { mapOutsideFences, parseMarkdown } from "./processor";

const kAttrsOpen = "[[notion-block-attrs:";
const kAttrsClose = "]]";

export const attributesMarker = (attributes: Record<string, string>) => `${kAttrsOpen}${encodeURIComponent(JSON.stringify(attributes))}${kAttrsClose}`;

function decodeEntities(value: string): string {
  return value
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&");
}

function tagAttributes(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of text.matchAll(/([A-Za-z_][\w-]*)="([^"]*)"/g)) out[m[1]] = decodeEntities(m[2]);
  return out;
}

const kLinkTags = "page|database|mention-user|mention-page|mention-database|mention-data-source|mention-agent";

function rewriteTags(line: string): string {
  return line
    .replace(new RegExp(`<(${kLinkTags})\\b([^>]*?)(?:\\/>|>(.*?)<\\/\\1>)`, "g"), (_m, _tag: string, attrs: string, text?: string) => {
      const { url } = tagAttributes(attrs);
      const label = text?.trim() || url || "";
      return url ? `[${label}](${url})` : label;
    })
    .replace(/<unknown\b([^>]*?)\/?>(?:<\/unknown>)?/g, (_m, attrs: string) => {
      const { url, alt } = tagAttributes(attrs);
      return url ? `[${alt || "unknown"}](${url})` : alt || "unknown";
    })
    .replace(/<\/?synced_block(?:_reference)?\b[^>]*>/g, "")
    .replace(/<(\/?)table_of_contents\b/g, "<$1toc")
    .replace(/<(\/?)empty-block\b/g, "<$1emptyblock")
    .replace(/<mention-date\b([^>]*?)\/?>(?:<\/mention-date>)?/g, (_m, attrs: string) => {
      const { start, startTime } = tagAttributes(attrs);
      return `<date>${[start, startTime].filter(Boolean).join("T")}</date>`;
    })
    .replace(/<(\/?)columns\b/g, "<$1column_group")
    .replace(/<(\/?)pdf\b/g, "<$1file")
    .replace(/^\t+/, (m) => "    ".repeat(m.length));
}

const leadingBlanks = (line: string) => line.length - line.trimStart().length;

// Toggles nested deeper than this are read as their text: each level re-indents everything inside
// it, so unbounded nesting costs time and memory with the square of the note's size.
const kMaxToggleDepth = 24;

/** The lines with the common indent of the non-blank ones taken off (blank lines become empty). */
function dedent(body: string[]): string[] {
  let common = Infinity;
  for (const l of body) if (l.trim()) common = Math.min(common, leadingBlanks(l));
  return body.map((l) => (l.trim() ? l.slice(common === Infinity ? 0 : common) : ""));
}

/** The body lines of a toggle, re-indented under its bulleted item. */
function indentUnder(out: string[], pad: string, inner: string[]) {
  for (const l of inner) out.push(l ? `${pad}  ${l}` : "");
}

/** For each line that opens a details block, the line of its matching end (the end of the lines
 * when it has none); one pass with a stack of the blocks still open. */
function detailsEnds(lines: string[]): Map<number, number> {
  const ends = new Map<number, number>();
  const open: number[] = [];
  lines.forEach((line, i) => {
    const last = open.length > 0 ? open[open.length - 1] : -1;
    if (/^\s*<details\b/.test(line)) open.push(i);
    else if (last >= 0 && /^\s*<\/details>\s*$/.test(line)) {
      open.pop();
      ends.set(last, i);
    }
  });
  for (const i of open) ends.set(i, lines.length);
  return ends;
}

/** Each details block (to its matching end) as a bulleted item carrying the toggle marker. */
function rewriteDetails(lines: string[], depth = 0): string[] {
  if (depth >= kMaxToggleDepth) return lines;
  const ends = detailsEnds(lines);
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^( *)<details\b([^>]*)>\s*$/.exec(lines[i]);
    if (!open) {
      out.push(lines[i]);
      continue;
    }
    const end = ends.get(i) ?? lines.length;
    let body = lines.slice(i + 1, end);
    let summary = "";
    const s = body.findIndex((l) => l.trim() !== "");
    const m = s >= 0 ? /^\s*<summary>(.*)<\/summary>\s*$/.exec(body[s]) : null;
    if (m) {
      summary = m[1];
      body = body.slice(s + 1);
    }
    const attributes = tagAttributes(open[2]);
    const marker = Object.keys(attributes).length > 0 ? attributesMarker(attributes) : "";
    const pad = open[1];
    // The blank line keeps the content from running on as the summary's own paragraph.
    out.push(`${pad}- ${summary}${marker}${kToggleMarker}`, "");
    indentUnder(out, pad, rewriteDetails(dedent(body), depth + 1));
    out.push("");
    i = end;
  }
  return out;
}

// A group's values may hold braces of their own, so a few of the line's last braces are tried as
// its start; a bound, so that a line full of braces still costs a pass or two.
const kTrailingBraceTries = 8;

/** The attributes of a trailing `{name="value" …}` group and the text before it, or null. The
 * group is sought from the line's end, so a line costs a few passes however it is made. */
function trailingAttributes(line: string): { before: string; attrs: string } | null {
  let brace = line.length;
  for (let tries = 0; tries < kTrailingBraceTries; tries++) {
    brace = line.lastIndexOf("{", brace - 1);
    if (brace < 0) return null;
    const m = /^\{((?:\s*[A-Za-z_][\w-]*="[^"]*")+)\s*\}\s*$/.exec(line.slice(brace));
    if (m) return { before: line.slice(0, brace).trimEnd(), attrs: m[1] };
  }
  return null;
}

/** A heading (levels 1 to 4) marked {toggle="true"}: a bulleted toggle item holding the lines
 * indented deeper than it that follow, blank lines included. */
function rewriteHeadingToggles(lines: string[], depth = 0): string[] {
  if (depth >= kMaxToggleDepth) return lines;
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const heading = /^( *)#{1,4} /.exec(lines[i]);
    const trailing = heading ? trailingAttributes(lines[i]) : null;
    const attributes = trailing ? tagAttributes(trailing.attrs) : {};
    if (!heading || !trailing || attributes.toggle !== "true") {
      out.push(lines[i]);
      continue;
    }
    const pad = heading[1];
    const title = trailing.before.slice(heading[0].length);
    let end = i + 1;
    while (end < lines.length && (lines[end].trim() === "" || leadingBlanks(lines[end]) > pad.length)) end++;
    const { toggle: _t, ...rest } = attributes;
    const marker = Object.keys(rest).length > 0 ? attributesMarker(rest) : "";
    out.push(`${pad}- ${title}${marker}${kToggleMarker}`, "");
    indentUnder(out, pad, rewriteHeadingToggles(dedent(lines.slice(i + 1, end)), depth + 1));
    // A blank line ends the item, so the next line does not run on inside it.
    out.push("");
    i = end - 1;
  }
  return out;
}

function rewriteTrailingAttributes(line: string): string {
  const trailing = trailingAttributes(line);
  return trailing ? trailing.before + attributesMarker(tagAttributes(trailing.attrs)) : line;
}

interface Marks {
  bold?: boolean;
  italic?: boolean;
  strikethrough?: boolean;
  underline?: boolean;
  color?: string;
  backgroundColor?: string;
}

type Jsx = { type: string; name: string | null; attributes: Array<{ type: string; name?: string; value?: unknown }>; children: Nodes[] };
const jsxAttributes = (node: Jsx): Record<string, string> => {
  const out: Record<string, string> = {};
  for (const a of node.attributes) if (a.type === "mdxJsxAttribute" && a.name) out[a.name] = typeof a.value === "string" ? a.value : "";
  return out;
};

function styleColours(style: string | undefined): Marks {
  const out: Marks = {};
  for (const m of (style ?? "").matchAll(/(background-color|color)\s*:\s*([^;]+)/g)) {
    const name = colourNameOf(m[2].trim());
    if (name) Object.assign(out, leafColour(name));
  }
  return out;
}

function inlineNodes(children: PhrasingContent[] | Nodes[], marks: Marks = {}): NoteNode[] {
  const out: NoteNode[] = [];
  for (const child of children as Nodes[]) {
    switch (child.type) {
      case "text":
        out.push({ ...marks, text: child.value });
        break;
      case "strong":
        out.push(...inlineNodes(child.children, { ...marks, bold: true }));
        break;
      case "emphasis":
        out.push(...inlineNodes(child.children, { ...marks, italic: true }));
        break;
      case "delete":
        out.push(...inlineNodes(child.children, { ...marks, strikethrough: true }));
        break;
      case "inlineCode":
        out.push({ ...marks, code: true, text: child.value });
        break;
      case "break":
        out.push({ ...marks, text: "\n" });
        break;
      case "link": {
        // An address the HTML path would not take (a script link, a local file) leaves the text.
        const url = safeHref(child.url);
        if (url) out.push({ type: "a", url, children: withText(inlineNodes(child.children, marks)) });
        else out.push(...inlineNodes(child.children, marks));
        break;
      }
      case "image":
        out.push({ ...marks, text: child.alt ?? "" });
        break;
      case "inlineMath":
        out.push({ type: "inline_equation", texts: [child.value], children: [{ text: "" }] });
        break;
      case "html":
        out.push({ ...marks, text: child.value });
        break;
      case "mdxTextExpression":
      case "mdxFlowExpression":
        out.push({ ...marks, text: `{${child.value}}` });
        break;
      case "mdxJsxTextElement":
      case "mdxJsxFlowElement": {
        const jsx = child as unknown as Jsx;
        const attrs = jsxAttributes(jsx);
        if (jsx.name === "date") {
          out.push({ type: "date", date: plainText({ type: "x", children: inlineNodes(jsx.children) }), children: [{ text: "" }] });
          break;
        }
        const next: Marks = { ...marks };
        if (jsx.name === "u" || attrs.underline === "true") next.underline = true;
        if (jsx.name === "span") Object.assign(next, attrs.color ? leafColour(attrs.color) : {}, styleColours(attrs.style));
        out.push(...inlineNodes(jsx.children, next));
        break;
      }
      default:
        if ("children" in child) out.push(...inlineNodes(child.children as Nodes[], marks));
    }
  }
  return out;
}

const withText = (nodes: NoteNode[]): NoteNode[] => (nodes.length > 0 ? nodes : [{ text: "" }]);

const kMedia = new Set(["audio", "video", "file"]);

function mediaNode(jsx: Jsx): ElementNode {
  const attrs = jsxAttributes(jsx);
  const caption = inlineNodes(jsx.children).filter((n) => !isText(n) || n.text.trim() !== "");
  let node: ElementNode = { type: jsx.name ?? "file", url: safeMediaSrc(attrs.src) ?? "", children: [{ text: "" }] };
  if (caption.length > 0) node.caption = caption;
  if (attrs.color) node = withColourName(node, attrs.color);
  return node;
}

function tagBlock(jsx: Jsx, indent: number): ElementNode[] {
  const attrs = jsxAttributes(jsx);
  const name = jsx.name ?? "";
  if (name === "callout" || name === "aside") {
    const children = jsx.children.filter((c) => !(c.type === "mdxJsxFlowElement" && (c as unknown as Jsx).name === "img"));
    const image = jsx.children.find((c) => c.type === "mdxJsxFlowElement" && (c as unknown as Jsx).name === "img");
    let blocks = toBlocks(children as RootContent[], 0);
    let icon = attrs.icon;
    if (!icon && blocks[0]?.type === "p") {
      const first = blocks[0].children[0];
      const m = isText(first) ? /^(\p{Extended_Pictographic}\uFE0F?)\s*/u.exec(first.text) : null;
      if (m && isText(first)) {
        icon = m[1];
        const rest = { ...first, text: first.text.slice(m[0].length) };
        const remaining = [rest, ...blocks[0].children.slice(1)].filter((c) => !isText(c) || c.text !== "");
        blocks = remaining.length > 0 ? [{ ...blocks[0], children: remaining }, ...blocks.slice(1)] : blocks.slice(1);
      }
    }
    let node: ElementNode = { type: "callout", children: blocks.length > 0 ? blocks : [paragraph([])] };
    if (icon) node.icon = icon;
    const iconUrl = image ? safeImageSrc(jsxAttributes(image as unknown as Jsx).src) : null;
    if (iconUrl) node.notionIconUrl = iconUrl;
    if (attrs.color) node = withColourName(node, attrs.color);
    return [node];
  }
  if (name === "toc") return [attrs.color ? withColourName({ type: "toc", children: [{ text: "" }] }, attrs.color) : { type: "toc", children: [{ text: "" }] }];
  if (name === "emptyblock") return [paragraph([])];
  if (kMedia.has(name)) return [mediaNode(jsx)];
  if (name === "column_group") {
    const columns = jsx.children
      .filter((c) => c.type === "mdxJsxFlowElement" && (c as unknown as Jsx).name === "column")
      .map((c) => ({ type: "column", children: withBlocks(toBlocks((c as unknown as Jsx).children as RootContent[], 0)) }));
    return [{ type: "column_group", children: columns }];
  }
  if (name === "date") return [paragraph(inlineNodes([jsx as unknown as Nodes]))];
  // Any other tag: its content, kept.
  const inner = jsx.children.some((c) => c.type === "paragraph" || c.type === "list" || c.type === "heading")
    ? toBlocks(jsx.children as RootContent[], indent)
    : [paragraph(inlineNodes([jsx as unknown as Nodes]))];
  return inner;
}

const withBlocks = (blocks: ElementNode[]) => (blocks.length > 0 ? blocks : [paragraph([])]);
const indentAttr = (indent: number) => (indent > 0 ? { indent } : {});

const kToggleAtEnd = new RegExp(`${kToggleMarker}\\s*$`);

const isIconCallout = (b: ElementNode) => b.type === "callout" && typeof b.notionIconUrl === "string" && b.notionIconUrl !== "";

const asTag = (node: { type: string }): Jsx | null => (node.type === "mdxJsxFlowElement" ? (node as unknown as Jsx) : null);
const kYieldsIconCallout = new WeakMap<object, boolean>();

/** Whether reading `nodes` may give an icon callout among its top-level blocks: a callout tag with
 * an image, at the top, in a list's items or inside a tag read as its content. Never false where
 * the reading gives one; remembered per node, so a nested list costs one pass. */
function mayYieldIconCallout(nodes: readonly RootContent[]): boolean {
  return nodes.some((node) => {
    const known = kYieldsIconCallout.get(node);
    if (known !== undefined) return known;
    let yields = false;
    if (node.type === "list") yields = node.children.some((item) => mayYieldIconCallout(item.children));
    else {
      const tag = asTag(node);
      if (tag?.name === "callout" || tag?.name === "aside") yields = tag.children.some((c) => asTag(c)?.name === "img");
      else if (tag && tag.name !== "column_group") yields = mayYieldIconCallout(tag.children as RootContent[]);
    }
    kYieldsIconCallout.set(node, yields);
    return yields;
  });
}

/** A bulleted item that ends with the toggle marker, or whose content holds a callout with an icon
 * image (how toggles with an icon come from other tools): a toggle at the item's level less one,
 * with the item's other content read as a note of its own and re-indented under it (list items
 * carry one level of their own, so they move by the toggle's indent and other blocks by one more). */
function toggleBlocks(item: ListItem, level: number): ElementNode[] | null {
  const [head, ...rest] = item.children;
  if (head?.type !== "paragraph") return null;
  const summary = paragraph(inlineNodes(head.children));
  const marked = stripEnd(summary, kToggleAtEnd);
  // Read only when it decides: an item that is no toggle is read again as list content, and
  // reading it here as well doubled the work at every level of a nested list.
  if (!marked && !mayYieldIconCallout(rest)) return null;
  const content = toBlocks(rest, 0);
  if (!marked && !content.some(isIconCallout)) return null;
  const indent = level - 1;
  const toggle: ElementNode = { ...(marked?.node ?? summary), type: "toggle", ...indentAttr(indent) };
  const children = content.map((b) => ({ ...b, indent: indentOf(b) + indent + (b.listStyleType ? 0 : 1) }));
  return [toggle, ...children];
}

function listBlocks(list: List, depth: number): ElementNode[] {
  const out: ElementNode[] = [];
  const level = depth + 1;
  list.children.forEach((item, index) => {
    const style = list.ordered ? "decimal" : typeof item.checked === "boolean" ? "todo" : "disc";
    const toggle = style === "disc" ? toggleBlocks(item, level) : null;
    if (toggle) {
      out.push(...toggle);
      return;
    }
    let first = true;
    for (const child of item.children) {
      if (child.type === "list") {
        out.push(...listBlocks(child, level));
        continue;
      }
      const blocks = toBlocks([child], level);
      if (first && blocks[0]) {
        const head: ElementNode = { ...blocks[0], indent: level, listStyleType: style };
        if (style === "todo") head.checked = item.checked === true;
        if (list.ordered && index === 0 && typeof list.start === "number" && list.start !== 1) head.listStart = list.start;
        blocks[0] = head;
      }
      first = false;
      out.push(...blocks);
    }
    if (first) out.push(paragraph([], { indent: level, listStyleType: style }));
  });
  return out;
}

function tableBlock(table: Table): ElementNode {
  return {
    type: "table",
    children: table.children.map((row, r) => ({
      type: "tr",
      children: row.children.map((cell) => ({ type: r === 0 ? "th" : "td", children: [paragraph(inlineNodes(cell.children))] })),
    })),
  };
}

function toBlocks(nodes: RootContent[], indent: number): ElementNode[] {
  const out: ElementNode[] = [];
  for (const node of nodes) {
    switch (node.type) {
      case "heading":
        out.push({ type: `h${node.depth}`, ...indentAttr(indent), children: withText(inlineNodes(node.children)) });
        break;
      case "paragraph": {
        const only = node.children.length === 1 ? node.children[0] : null;
        const imageUrl = only?.type === "image" ? safeImageSrc(only.url) : null;
        if (only?.type === "image" && imageUrl) {
          const img: ElementNode = { type: "img", url: imageUrl, ...indentAttr(indent), children: [{ text: "" }] };
          if (only.alt) img.caption = [{ text: only.alt }];
          out.push(img);
        } else if (only?.type === "image") {
          if (only.alt) out.push(paragraph([{ text: only.alt }], indentAttr(indent)));
        } else if (only?.type === "mdxJsxTextElement" && kMedia.has((only as unknown as Jsx).name ?? "")) {
          out.push(mediaNode(only as unknown as Jsx));
        } else out.push(paragraph(inlineNodes(node.children), indentAttr(indent)));
        break;
      }
      case "list":
        out.push(...listBlocks(node, indent));
        break;
      case "blockquote": {
        const texts: NoteNode[] = [];
        for (const b of toBlocks(node.children, 0)) {
          if (texts.length > 0) texts.push({ text: "\n" });
          texts.push(...b.children);
        }
        out.push({ type: "blockquote", ...indentAttr(indent), children: withText(texts) });
        break;
      }
      case "code":
        out.push({
          type: "code_block",
          ...(node.lang ? { lang: node.lang } : {}),
          ...indentAttr(indent),
          children: node.value.split("\n").map((line) => ({ type: "code_line", children: [{ text: line }] })),
        });
        break;
      case "thematicBreak":
        out.push({ type: "hr", children: [{ text: "" }] });
        break;
      case "math":
        out.push({ type: "equation", texts: [node.value], children: [{ text: "" }] });
        break;
      case "table":
        out.push(tableBlock(node));
        break;
      case "html":
        if (node.value.trim()) out.push(paragraph([{ text: node.value }], indentAttr(indent)));
        break;
      case "mdxJsxFlowElement":
        out.push(...tagBlock(node as unknown as Jsx, indent));
        break;
      case "mdxFlowExpression":
        out.push(paragraph([{ text: `{${node.value}}` }], indentAttr(indent)));
        break;
      default:
        break;
    }
  }
  return out;
}

function lastText(node: ElementNode): TextLeaf | null {
  for (let i = node.children.length - 1; i >= 0; i--) {
    const c = node.children[i];
    if (isText(c)) return c;
    if (isElement(c)) return lastText(c);
  }
  return null;
}

/** The node with `suffix` taken off the end of its text, or null when its text does not end so. */
function stripEnd(node: ElementNode, pattern: RegExp): { node: ElementNode; match: RegExpExecArray } | null {
  const leaf = lastText(node);
  const match = leaf ? pattern.exec(leaf.text) : null;
  if (!leaf || !match) return null;
  const replace = (n: ElementNode): ElementNode => ({
    ...n,
    children: n.children.map((c) => (c === leaf ? { ...leaf, text: leaf.text.slice(0, match.index).replace(/\s+$/, "") } : isElement(c) ? replace(c) : c)),
  });
  return { node: replace(node), match };
}

const kMarkerAtEnd = new RegExp(`${kAttrsOpen.replace(/\[/g, "\\[")}([^\\]]*)\\]\\]\\s*$`);

function applyMarkers(blocks: ElementNode[]): ElementNode[] {
  return blocks.map((block) => {
    let node = block;
    const marked = stripEnd(node, kMarkerAtEnd);
    if (marked) {
      node = marked.node;
      try {
        const attrs = JSON.parse(decodeURIComponent(marked.match[1])) as Record<string, unknown>;
        if (typeof attrs.color === "string") node = withColourName(node, attrs.color);
      } catch {
        // An unreadable marker is dropped, the block kept.
      }
    }
    if (node.type === "callout" || node.type === "column_group" || node.type === "column")
      node = { ...node, children: applyMarkers(node.children.filter(isElement)) };
    return node;
  });
}

// The Markdown library's time grows with the square of the lists in one text, so a long text is
// read in parts that cannot reach into each other: each is cut before a line at the margin after a
// blank line (which ends every open block but a fence, a tag or a comment), not a list item's
// (a loose list goes on after a blank line). A text that defines references is read whole: any
// part may use them.
const kPartLength = 4096;
const kStartsBlockOfItsOwn = /^[A-Za-z#\u00c0-\uffff]/;
const kDefinesReferences = /^ {0,3}\[[^\]\n]+\]:/m;
const kOpenTag = /^[ \t]*<[A-Za-z][\w-]*(?:\s[^>]*)?>[ \t]*$/;
const kCloseTag = /^[ \t]*<\/[A-Za-z][\w-]*>[ \t]*$/;

export function markdownParts(text: string, partLength = kPartLength): string[] {
  if (text.length <= partLength || kDefinesReferences.test(text)) return [text];
  const lines = text.split("\n");
  const out: string[] = [];
  let start = 0;
  let length = 0;
  let fence: string | null = null;
  let tags = 0;
  let comment = false;
  lines.forEach((line, i) => {
    const cut = length >= partLength && fence === null && tags === 0 && !comment && i > 0 && lines[i - 1].trim() === "" && kStartsBlockOfItsOwn.test(line);
    if (cut) {
      out.push(lines.slice(start, i).join("\n"));
      start = i;
      length = 0;
    }
    length += line.length + 1;
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f) {
      if (fence === null) fence = f[1][0];
      else if (f[1][0] === fence) fence = null;
    } else if (fence === null) {
      if (kOpenTag.test(line) && !line.trimEnd().endsWith("/>")) tags++;
      else if (kCloseTag.test(line) && tags > 0) tags--;
      if (line.includes("<!--")) comment = !line.slice(line.lastIndexOf("<!--")).includes("-->");
      else if (comment && line.includes("-->")) comment = false;
    }
  });
  out.push(lines.slice(start).join("\n"));
  return out;
}

/** The dialect's reader; an empty list when nothing was recognised. */
// Past this many characters a text is read as plain paragraphs: the Markdown library's tree of a
// larger one takes the window's memory and seconds of its one thread, shared by every window.
export const kMaxMarkdownLength = 2 * 1024 * 1024;

/** Each non-blank line as a paragraph of its text: what a text the dialect cannot read becomes. */
function plainBlocks(text: string): ElementNode[] {
  return text
    .split(/\r\n?|\n/)
    .filter((line) => line.trim() !== "")
    .map((line) => paragraph([{ text: line }]));
}

export function markdownToBlocks(text: string): ElementNode[] {
  if (text.length > kMaxMarkdownLength) return plainBlocks(text);
  try {
    const normalised = text.replace(/\r\n?/g, "\n");
    const rewritten = rewriteHeadingToggles(rewriteDetails(mapOutsideFences(normalised, rewriteTags).split("\n"))).join("\n");
    const marked = mapOutsideFences(rewritten, rewriteTrailingAttributes);
    return applyMarkers(markdownParts(marked).flatMap((part) => toBlocks(parseMarkdown(part).children, 0)));
  } catch {
    return plainBlocks(text);
  }
}
