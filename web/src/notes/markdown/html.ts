// Reading HTML (imported files and pastes): sanitised first, so no script, event handler or
// script link enters a note, then its body turned into note nodes.

import DOMPurify from "dompurify";
import { paragraph, type ElementNode, type NoteNode, type TextLeaf } from "./nodes";
import { safeHref, safeImageSrc } from "../export/urls";

type Marks = Omit<TextLeaf, "text">;

const kMarkTags: Record<string, Marks> = {
  B: { bold: true },
  STRONG: { bold: true },
  I: { italic: true },
  EM: { italic: true },
  U: { underline: true },
  S: { strikethrough: true },
  DEL: { strikethrough: true },
  STRIKE: { strikethrough: true },
  CODE: { code: true },
};

const kBlockTags = new Set([
  "P",
  "DIV",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "UL",
  "OL",
  "LI",
  "BLOCKQUOTE",
  "PRE",
  "HR",
  "TABLE",
  "IMG",
  "SECTION",
  "ARTICLE",
  "HEADER",
  "FOOTER",
  "MAIN",
]);

function inline(node: Node, marks: Marks): NoteNode[] {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ? [{ ...marks, text: node.textContent }] : [];
  if (!(node instanceof Element)) return [];
  if (node.tagName === "BR") return [{ ...marks, text: "\n" }];
  const next = { ...marks, ...(kMarkTags[node.tagName] ?? {}) };
  const children = [...node.childNodes].flatMap((c) => inline(c, next));
  if (node.tagName === "A") {
    const url = safeHref(node.getAttribute("href"));
    if (url) return [{ type: "a", url, children: children.length > 0 ? children : [{ text: "" }] }];
  }
  return children;
}

function blocks(parent: Element, indent: number, out: ElementNode[]): void {
  let run: NoteNode[] = [];
  const flush = () => {
    if (run.some((n) => !("text" in n) || String(n.text).trim() !== "")) out.push(paragraph(run, indent > 0 ? { indent } : {}));
    run = [];
  };
  for (const child of [...parent.childNodes]) {
    if (!(child instanceof Element) || !kBlockTags.has(child.tagName)) {
      run.push(...inline(child, {}));
      continue;
    }
    flush();
    const tag = child.tagName;
    const texts = () => [...child.childNodes].flatMap((c) => inline(c, {}));
    if (/^H[1-6]$/.test(tag)) out.push({ type: tag.toLowerCase(), children: withText(texts()) });
    else if (tag === "BLOCKQUOTE") out.push({ type: "blockquote", children: withText(texts()) });
    else if (tag === "PRE")
      out.push({
        type: "code_block",
        children: (child.textContent ?? "")
          .replace(/\n$/, "")
          .split("\n")
          .map((l) => ({ type: "code_line", children: [{ text: l }] })),
      });
    else if (tag === "HR") out.push({ type: "hr", children: [{ text: "" }] });
    else if (tag === "IMG") {
      const url = safeImageSrc(child.getAttribute("src"));
      if (url) out.push({ type: "img", url, children: [{ text: "" }] });
    } else if (tag === "UL" || tag === "OL") {
      for (const item of [...child.children].filter((c) => c.tagName === "LI")) {
        const own = [...item.childNodes].filter((c) => !(c instanceof Element && (c.tagName === "UL" || c.tagName === "OL")));
        out.push(
          paragraph(
            own.flatMap((c) => inline(c, {})),
            { indent: indent + 1, listStyleType: tag === "OL" ? "decimal" : "disc" },
          ),
        );
        for (const sub of [...item.children].filter((c) => c.tagName === "UL" || c.tagName === "OL")) {
          const wrapper = document.createElement("div");
          wrapper.append(sub.cloneNode(true));
          blocks(wrapper, indent + 1, out);
        }
      }
    } else if (tag === "TABLE") {
      const rows = [...child.querySelectorAll("tr")].map((tr) => ({
        type: "tr",
        children: [...tr.children].map((cell) => ({
          type: cell.tagName === "TH" ? "th" : "td",
          children: [paragraph([...cell.childNodes].flatMap((c) => inline(c, {})))],
        })),
      }));
      if (rows.length > 0) out.push({ type: "table", children: rows });
    } else blocks(child, indent, out);
  }
  flush();
}

const withText = (nodes: NoteNode[]) => (nodes.length > 0 ? nodes : [{ text: "" }]);

/** The HTML as note nodes; an empty list when it holds nothing. */
export function htmlToBlocks(text: string): ElementNode[] {
  try {
    const doc = new DOMParser().parseFromString(sanitizeHtml(text), "text/html");
    const out: ElementNode[] = [];
    blocks(doc.body, 0, out);
    return out;
  } catch {
    return [];
  }
}

/** Pasted or imported HTML with scripts, event handlers and script links removed; HTML elements
 * only, as a note holds no SVG or MathML markup. */
export function sanitizeHtml(text: string): string {
  return DOMPurify.sanitize(text, { USE_PROFILES: { html: true } });
}
