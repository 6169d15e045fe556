// The Markdown library as the dialect uses it: CommonMark with tables, task lists, strike-through,
// maths and tag-like elements.

import type { Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkMdx from "remark-mdx";
import remarkParse from "remark-parse";
import remarkStringify from "remark-stringify";
import { unified } from "unified";

const kWriteOptions = { bullet: "-", rule: "-", listItemIndent: "one" } as const;

const writer = unified().use(remarkGfm).use(remarkMath).use(remarkMdx).use(remarkStringify, kWriteOptions);
const tagReader = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkMdx);
const plainReader = unified().use(remarkParse).use(remarkGfm).use(remarkMath);

export function stringifyMarkdown(root: Root): string {
  return writer.stringify(root);
}

/** The text's tree with the dialect's tags; text that is not valid as tags (a lone brace or angle
 * bracket) is read as plain Markdown instead, so nothing of it is lost. */
export function parseMarkdown(text: string): Root {
  try {
    return tagReader.runSync(tagReader.parse(text)) as Root;
  } catch {
    return plainReader.runSync(plainReader.parse(text)) as Root;
  }
}

/** Applies `rewrite` to every line outside fenced code blocks. */
export function mapOutsideFences(text: string, rewrite: (line: string) => string): string {
  let fence: string | null = null;
  return text
    .split("\n")
    .map((line) => {
      const m = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (m) {
        if (fence === null) fence = m[1][0];
        else if (m[1][0] === fence) fence = null;
        return line;
      }
      return fence === null ? rewrite(line) : line;
    })
    .join("\n");
}

/** An attribute value with the ampersand, quotation mark and angle brackets as entities. */
export function escapeAttribute(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
