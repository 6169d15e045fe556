// Reading a paste into a note: Markdown-looking text as the dialect, else the pasted HTML
// (sanitised). A paste with files, or one soon after the plain-text paste shortcut, is left to the
// editor as it is.

import { looksLikeMarkdown } from "./detect";
import { htmlToBlocks } from "./html";
import type { ElementNode } from "./nodes";
import { markdownToBlocks } from "./read";

export const kPlainPasteWindowMs = 1500;

export interface Paste {
  text: string;
  html?: string;
  hasFiles: boolean;
  /** When Command+Shift+V or Control+Shift+V was last pressed, if ever. */
  plainPasteAt: number | null;
  now: number;
}

/** The nodes to insert, or null when the paste goes on as usual. */
export function readPaste(paste: Paste, readHtml: (html: string) => ElementNode[] = htmlToBlocks): ElementNode[] | null {
  if (paste.hasFiles) return null;
  if (paste.plainPasteAt !== null && paste.now - paste.plainPasteAt <= kPlainPasteWindowMs) return null;
  try {
    let nodes: ElementNode[] = [];
    if (looksLikeMarkdown(paste.text)) nodes = markdownToBlocks(paste.text);
    if (nodes.length === 0 && paste.html) nodes = readHtml(paste.html);
    return nodes.length > 0 ? nodes : null;
  } catch {
    return null;
  }
}
