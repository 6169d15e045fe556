// The Markdown-like typing rules: what a block becomes when its start is typed, and which marks a
// delimited run of text takes. They never apply in the title or in code.

export type BlockRule =
  | { kind: "block"; type: string }
  | { kind: "list"; listStyleType: "disc" | "decimal" | "todo"; listStart?: number; checked?: boolean }
  | { kind: "code" }
  | { kind: "divider" };

// The text a block starts with, the blank (or last character) included, as typed.
const kBlockStarts: Array<[RegExp, (m: RegExpExecArray) => BlockRule]> = [
  [/^(#{1,4}) $/, (m) => ({ kind: "block", type: `h${m[1].length}` })],
  [/^```$/, () => ({ kind: "code" })],
  [/^> $/, () => ({ kind: "block", type: "toggle" })],
  [/^(---|—-|___ )$/, () => ({ kind: "divider" })],
  [/^[*-] $/, () => ({ kind: "list", listStyleType: "disc" })],
  [/^(\d+)[.)] $/, (m) => ({ kind: "list", listStyleType: "decimal", listStart: Number(m[1]) })],
  [/^\[\] $/, () => ({ kind: "list", listStyleType: "todo", checked: false })],
  [/^\[x\] $/i, () => ({ kind: "list", listStyleType: "todo", checked: true })],
];

/** The rule for a block whose whole text before the caret is `typed`, or null. */
export function blockStartRule(typed: string): BlockRule | null {
  for (const [pattern, make] of kBlockStarts) {
    const m = pattern.exec(typed);
    if (m) return make(m);
  }
  return null;
}

type Mark = "bold" | "italic" | "underline" | "strikethrough" | "superscript" | "subscript" | "code";
// Longest delimiters first, so "***" wins over "**" and "*".
const kMarkRules: Array<[string, string, Mark[]]> = [
  ["___***", "***___", ["underline", "bold", "italic"]],
  ["__**", "**__", ["underline", "bold"]],
  ["__*", "*__", ["underline", "italic"]],
  ["***", "***", ["bold", "italic"]],
  ["**", "**", ["bold"]],
  ["__", "__", ["underline"]],
  ["~~", "~~", ["strikethrough"]],
  ["*", "*", ["italic"]],
  ["_", "_", ["italic"]],
  ["^", "^", ["superscript"]],
  ["~", "~", ["subscript"]],
  ["`", "`", ["code"]],
];

export interface MarkMatch {
  /** Where the opening delimiter starts in the text. */
  start: number;
  open: string;
  close: string;
  marks: Mark[];
  inner: string;
}

/** The delimited run that `text` (the leaf's text before the caret, the typed character included) closes. */
export function markRule(text: string): MarkMatch | null {
  for (const [open, close, marks] of kMarkRules) {
    if (!text.endsWith(close)) continue;
    const body = text.slice(0, text.length - close.length);
    const start = body.lastIndexOf(open);
    if (start < 0) continue;
    const inner = body.slice(start + open.length);
    // Text right inside the delimiters, not blank and holding no delimiter of its own kind.
    if (!inner || /^\s|\s$/.test(inner) || inner.includes(close[close.length - 1])) continue;
    // A longer delimiter ending here is another rule's ("**" is not a closing "*").
    if (start > 0 && body[start - 1] === open[0]) continue;
    return { start, open, close, marks, inner };
  }
  return null;
}
