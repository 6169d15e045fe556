// Writing the dialect: runs of ordinary blocks through the Markdown library, and the blocks the
// library has no form for (toggles, callouts, columns, media, coloured blocks) as the dialect's
// tags around their children's Markdown.

import type { BlockContent, List, ListItem, PhrasingContent, Root, RootContent, TableRow } from "mdast";
import { nodeColourName } from "./colours";
import { indentOf, isElement, isText, plainText, type ElementNode, type NoteNode, type TextLeaf } from "./nodes";
import { escapeAttribute, mapOutsideFences, stringifyMarkdown } from "./processor";

const kListStyles = new Set(["disc", "decimal", "todo", "circle", "square", "upper-roman", "lower-roman", "upper-alpha", "lower-alpha"]);
const isListItem = (n: NoteNode): n is ElementNode => isElement(n) && typeof n.listStyleType === "string" && kListStyles.has(n.listStyleType);
const isOrdered = (n: ElementNode) => n.listStyleType !== "disc" && n.listStyleType !== "todo" && n.listStyleType !== "circle" && n.listStyleType !== "square";

const colourAttribute = (node: ElementNode) => {
  const name = nodeColourName(node);
  return name ? ` color="${escapeAttribute(name)}"` : "";
};

const jsxText = (name: string, attributes: Record<string, string>, children: PhrasingContent[]): PhrasingContent =>
  ({
    type: "mdxJsxTextElement",
    name,
    attributes: Object.entries(attributes).map(([n, value]) => ({ type: "mdxJsxAttribute", name: n, value })),
    children,
  }) as unknown as PhrasingContent;

function leafToPhrasing(leaf: TextLeaf): PhrasingContent[] {
  if (!leaf.text) return [];
  if (leaf.code) return [{ type: "inlineCode", value: leaf.text }];
  let node: PhrasingContent[] = [{ type: "text", value: leaf.text }];
  if (leaf.strikethrough) node = [{ type: "delete", children: node }];
  if (leaf.italic) node = [{ type: "emphasis", children: node }];
  if (leaf.bold) node = [{ type: "strong", children: node }];
  if (leaf.underline) node = [jsxText("span", { underline: "true" }, node)];
  const colour = nodeColourName({ backgroundColor: leaf.backgroundColor, color: leaf.color });
  if (colour) node = [jsxText("span", { color: colour }, node)];
  return node;
}

function phrasing(children: NoteNode[]): PhrasingContent[] {
  const out: PhrasingContent[] = [];
  for (const child of children) {
    if (isText(child)) out.push(...leafToPhrasing(child));
    else if (child.type === "a" || child.type === "link") {
      const url = String(child.url ?? child.href ?? "");
      out.push({ type: "link", url, children: phrasing(child.children) });
    } else if (child.type === "inline_equation") out.push({ type: "inlineMath", value: equationText(child) });
    else if (child.type === "date") out.push(jsxText("mention-date", dateAttributes(child), []));
    else out.push(...phrasing(child.children));
  }
  return out;
}

function dateAttributes(node: ElementNode): Record<string, string> {
  const raw = String(node.date ?? "");
  const m = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}))?/.exec(raw);
  if (m) return m[2] ? { start: m[1], startTime: m[2] } : { start: m[1] };
  const parsed = new Date(raw);
  if (raw && !Number.isNaN(parsed.getTime())) return { start: parsed.toISOString().slice(0, 10) };
  return { start: raw };
}

const equationText = (node: ElementNode) => (Array.isArray(node.texts) && typeof node.texts[0] === "string" ? node.texts[0] : plainText(node));

/** The inline children of a block, whose children may also be paragraphs (a table cell). */
function inlineOf(node: ElementNode): PhrasingContent[] {
  if (node.children.every((c) => isText(c) || !isBlock(c))) return phrasing(node.children);
  const out: PhrasingContent[] = [];
  for (const c of node.children) {
    if (out.length > 0) out.push({ type: "break" });
    out.push(...(isElement(c) ? inlineOf(c) : phrasing([c])));
  }
  return out;
}

const kInlineTypes = new Set(["a", "link", "inline_equation", "date", "mention"]);
const isBlock = (n: NoteNode) => isElement(n) && !kInlineTypes.has(n.type);

function blockToMdast(node: ElementNode): RootContent {
  const heading = /^h([1-6])$/.exec(node.type);
  if (node.type === "title" || heading) return { type: "heading", depth: (heading ? Number(heading[1]) : 1) as 1, children: inlineOf(node) };
  switch (node.type) {
    case "blockquote":
      return { type: "blockquote", children: [{ type: "paragraph", children: inlineOf(node) }] };
    case "code_block":
      return {
        type: "code",
        lang: typeof node.lang === "string" && node.lang ? node.lang : null,
        value: node.children.map((line) => plainText(line)).join("\n"),
      };
    case "hr":
      return { type: "thematicBreak" };
    case "equation":
      return { type: "math", value: equationText(node) };
    case "table": {
      const rows = node.children.filter(isElement).map((row): TableRow => ({
        type: "tableRow",
        children: row.children.filter(isElement).map((cell) => ({ type: "tableCell", children: inlineOf(cell) })),
      }));
      return { type: "table", children: rows };
    }
    default:
      return { type: "paragraph", children: inlineOf(node) };
  }
}

/** A list from `start`: the items at its level, with deeper items and paragraphs inside them. */
function buildList(nodes: NoteNode[], start: number): [List, number] {
  const first = nodes[start] as ElementNode;
  const level = indentOf(first);
  const ordered = isOrdered(first);
  const list: List = { type: "list", ordered, spread: false, children: [] };
  if (ordered) list.start = typeof first.listStart === "number" ? first.listStart : 1;
  let i = start;
  while (i < nodes.length) {
    const n = nodes[i];
    if (!isListItem(n) || indentOf(n) !== level || isOrdered(n) !== ordered) break;
    const item: ListItem = { type: "listItem", spread: false, children: [{ type: "paragraph", children: inlineOf(n) }] };
    if (n.listStyleType === "todo") item.checked = n.checked === true;
    list.children.push(item);
    i++;
    while (i < nodes.length) {
      const c = nodes[i];
      if (!isElement(c)) break;
      if (isListItem(c) && indentOf(c) > level) {
        const [sub, next] = buildList(nodes, i);
        item.children.push(sub);
        i = next;
      } else if (!isListItem(c) && indentOf(c) === level && !isSpecial(c)) {
        item.children.push(blockToMdast(c) as BlockContent);
        i++;
      } else break;
    }
  }
  return [list, i];
}

function writeRun(run: ElementNode[]): string {
  const children: RootContent[] = [];
  for (let i = 0; i < run.length;) {
    if (isListItem(run[i])) {
      const [list, next] = buildList(run, i);
      children.push(list);
      i = next;
    } else children.push(blockToMdast(run[i++]));
  }
  const root: Root = { type: "root", children };
  return postProcess(stringifyMarkdown(root)).trim();
}

const inlineMarkdown = (children: NoteNode[]) =>
  postProcess(stringifyMarkdown({ type: "root", children: [{ type: "paragraph", children: phrasing(children) }] })).trim();

const indentLines = (text: string, prefix: string) =>
  text
    .split("\n")
    .map((l) => (l ? prefix + l : l))
    .join("\n");

const kSpecial = new Set(["toggle", "callout", "toc", "column_group", "img", "audio", "video", "file", "media_embed"]);
const isSpecial = (n: ElementNode) => kSpecial.has(n.type) || !!nodeColourName(n);

const isEmptyParagraph = (n: ElementNode) => n.type === "p" && !n.listStyleType && n.children.every((c) => isText(c) && c.text === "");

function childBlocks(node: ElementNode): ElementNode[] {
  if (node.children.some((c) => isBlock(c))) return node.children.filter(isElement);
  return [{ type: "p", children: node.children }];
}

function writeSpecial(node: ElementNode, following: ElementNode[]): string {
  const colour = colourAttribute(node);
  switch (node.type) {
    case "toggle": {
      const summary = `<summary>${inlineMarkdown(node.children)}</summary>`;
      const base = indentOf(node) + 1;
      const inner = writeBlocks(following.map((c) => ({ ...c, indent: indentOf(c) - base || undefined })));
      return [`<details${colour}>`, summary, ...(inner ? [indentLines(inner, "\t")] : []), "</details>"].join("\n");
    }
    case "callout": {
      const icon = typeof node.icon === "string" && node.icon ? ` icon="${escapeAttribute(node.icon)}"` : "";
      const lines = [`<callout${icon}${colour}>`];
      if (typeof node.notionIconUrl === "string" && node.notionIconUrl) {
        const src = escapeAttribute(node.notionIconUrl);
        lines.push(`\t<img src="${src}" alt="${src}" width="40px" />`);
      }
      const inner = writeBlocks(childBlocks(node));
      if (inner) lines.push(indentLines(inner, "\t"));
      lines.push("</callout>");
      return lines.join("\n");
    }
    case "toc":
      return `<table_of_contents${colour}/>`;
    case "column_group": {
      const lines = ["<columns>"];
      for (const column of node.children.filter(isElement)) {
        lines.push("\t<column>");
        const inner = writeBlocks(childBlocks(column));
        if (inner) lines.push(indentLines(inner, "\t\t"));
        lines.push("\t</column>");
      }
      lines.push("</columns>");
      return lines.join("\n");
    }
    case "img": {
      const caption = Array.isArray(node.caption) ? inlineMarkdown(node.caption as NoteNode[]) : "";
      const name = nodeColourName(node);
      return `![${caption}](${String(node.url ?? "")})${name ? ` {color="${escapeAttribute(name)}"}` : ""}`;
    }
    case "audio":
    case "video":
    case "file": {
      const caption = Array.isArray(node.caption) ? inlineMarkdown(node.caption as NoteNode[]) : "";
      return `<${node.type} src="${escapeAttribute(String(node.url ?? ""))}"${colour}>${caption}</${node.type}>`;
    }
    case "media_embed":
      return `<unknown url="${escapeAttribute(String(node.url ?? ""))}" alt="embed"/>`;
    default: {
      // A coloured block: written alone, its colour name after its first non-blank line.
      const text = writeRun([node]);
      const name = escapeAttribute(nodeColourName(node) ?? "");
      const lines = text.split("\n");
      const at = lines.findIndex((l) => l.trim() !== "");
      if (at < 0) return "";
      lines[at] += ` {color="${name}"}`;
      return lines.join("\n");
    }
  }
}

function writeBlocks(nodes: ElementNode[]): string {
  const parts: string[] = [];
  let run: ElementNode[] = [];
  const flush = () => {
    if (run.length > 0) parts.push(writeRun(run));
    run = [];
  };
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i];
    if (isEmptyParagraph(node)) continue;
    // A coloured block with deeper children stays in the run, where those children nest under it.
    if (!isSpecial(node) || (!kSpecial.has(node.type) && hasDeeper(nodes, i))) {
      run.push(node);
      continue;
    }
    flush();
    const following: ElementNode[] = [];
    if (node.type === "toggle") while (i + 1 < nodes.length && indentOf(nodes[i + 1]) > indentOf(node)) following.push(nodes[++i]);
    parts.push(writeSpecial(node, following));
  }
  flush();
  return parts
    .filter((p) => p !== "")
    .join("\n\n")
    .replace(/\n{3,}/g, "\n\n");
}

const hasDeeper = (nodes: ElementNode[], i: number) => i + 1 < nodes.length && indentOf(nodes[i + 1]) > indentOf(nodes[i]);

/** Line rewrites after the library's output: the dialect's tag names and tabs for indentation. */
function postProcess(text: string): string {
  return mapOutsideFences(text, (line) =>
    line
      .replace(/<(\/?)toc\b/g, "<$1table_of_contents")
      .replace(/<(\/?)column_group\b/g, "<$1columns")
      .replace(/^((?: {4})+)/, (m) => "\t".repeat(m.length / 4)),
  );
}

/** Final clean-up of the whole text. */
export function cleanMarkdown(text: string): string {
  return text
    .replace(/\u200B/g, "")
    .replace(/&#x20;/g, " ")
    .replace(/^(\s*- \[[ x]\]) {2,}/gm, "$1 ")
    .trim();
}

/** The dialect's writer. */
export function blocksToMarkdown(nodes: unknown[]): string {
  const blocks = nodes.filter(isElement);
  return cleanMarkdown(writeBlocks(blocks).replace(/\n{3,}/g, "\n\n"));
}
