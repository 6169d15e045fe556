// The editor kit's standard text replacements: arrows, legal signs and their HTML entities,
// punctuation, smart quotes and the mathematical forms, applied as the last character of a form is
// typed. One Backspace right after a replacement gives back what was typed.

import { createTextSubstitutionInputRule, type InsertTextInputRuleContext, type TextSubstitutionMatch, type TextSubstitutionPattern } from "platejs";
import { createPlatePlugin, type PlateEditor } from "platejs/react";

type Replacement = TextSubstitutionPattern & {
  /** The text before the typed form after which it stays as typed. */
  notAfter?: RegExp;
};

const digits = (prefix: string, forms: string): Replacement[] => [...forms].map((format, i) => ({ match: `${prefix}${i}`, format }));

// The forms reached by typing on after a replacement ("≠=" after "!=") stand beside the typed ones.
export const kTextReplacements: Record<string, Replacement[]> = {
  arrows: [
    { match: "->", format: "→" },
    { match: "<-", format: "←" },
    { match: "=>", format: "⇒" },
    { match: ["<=", "≤="], format: "⇐" },
  ],
  legal: [
    { match: ["(tm)", "(TM)"], format: "™" },
    { match: ["(r)", "(R)"], format: "®" },
    { match: ["(c)", "(C)"], format: "©" },
  ],
  legalHtml: [
    { match: "&trade;", format: "™" },
    { match: "&reg;", format: "®" },
    { match: "&copy;", format: "©" },
    { match: "&sect;", format: "§" },
  ],
  punctuation: [
    { match: "--", format: "—" },
    { match: "...", format: "…" },
    { match: ">>", format: "»" },
    { match: "<<", format: "«" },
  ],
  smartQuotes: [
    { match: '"', format: ["“", "”"] },
    { match: "'", format: ["‘", "’"] },
  ],
  comparison: [
    { match: "!>", format: "≯" },
    { match: "!<", format: "≮" },
    { match: ">=", format: "≥" },
    { match: "<=", format: "≤" },
    { match: ["!>=", "≯="], format: "≱" },
    { match: ["!<=", "≮="], format: "≰" },
  ],
  equality: [
    { match: "!=", format: "≠" },
    { match: "==", format: "≡" },
    { match: ["!==", "≠="], format: "≢" },
    { match: "~=", format: "≈" },
    { match: "!~=", format: "≉" },
  ],
  fraction: [
    ["1/2", "½"],
    ["1/3", "⅓"],
    ["1/4", "¼"],
    ["1/5", "⅕"],
    ["1/6", "⅙"],
    ["1/7", "⅐"],
    ["1/8", "⅛"],
    ["1/9", "⅑"],
    ["1/10", "⅒"],
    ["2/3", "⅔"],
    ["2/5", "⅖"],
    ["3/4", "¾"],
    ["3/5", "⅗"],
    ["3/8", "⅜"],
    ["4/5", "⅘"],
    ["5/6", "⅚"],
    ["5/8", "⅝"],
    ["7/8", "⅞"],
  ].map(([match, format]) => ({ match, format })),
  operator: [
    { match: "+-", format: "±" },
    { match: "%%", format: "‰" },
    { match: ["%%%", "‰%"], format: "‱" },
    // A web address's "//" stays as typed.
    { match: "//", format: "÷", notAfter: /:$/ },
  ],
  subscript: [...digits("~", "₀₁₂₃₄₅₆₇₈₉"), { match: "~+", format: "₊" }, { match: "~-", format: "₋" }],
  superscript: [...digits("^", "⁰¹²³⁴⁵⁶⁷⁸⁹"), { match: "^+", format: "⁺" }, { match: "^-", format: "⁻" }],
};

// The longest form ending in the typed character wins ("!<=" over "<="); among forms of one length
// the first listed ("<=" is the double arrow before it is the comparison).
const kPatterns: Replacement[] = Object.values(kTextReplacements)
  .flat()
  .flatMap((r) => (Array.isArray(r.match) ? r.match : [r.match]).map((match: string) => ({ ...r, match })))
  .sort((a, b) => (b.match as string).length - (a.match as string).length);

/** What one Backspace gives back: the history step of the replacement and the character typed. */
interface LastReplacement {
  batch: { operations: unknown[] };
  operations: number;
  at: { path: number[]; offset: number };
  typed: string;
}

const samePoint = (a: LastReplacement["at"], b: LastReplacement["at"] | undefined) => !!b && a.offset === b.offset && a.path.join() === b.path.join();

/** The replacements as an editor plugin; `applies` says where the caret may take them. */
export function textReplacementsPlugin(applies: (editor: PlateEditor) => boolean) {
  const base = createTextSubstitutionInputRule({ patterns: kPatterns });
  let last: LastReplacement | null = null;
  let restoring = false;
  return createPlatePlugin({
    key: "text-replacements",
    inputRules: [
      {
        ...base,
        enabled: (ctx: InsertTextInputRuleContext) => !restoring && applies(ctx.editor as PlateEditor),
        resolve: (ctx: InsertTextInputRuleContext) => {
          const match = base.resolve?.(ctx) as TextSubstitutionMatch | undefined;
          const notAfter = (match?.pattern as Replacement | undefined)?.notAfter;
          if (!match || !notAfter) return match;
          const before = ctx.getBlockTextBeforeSelection();
          return notAfter.test(before.slice(0, before.length - match.end.length)) ? undefined : match;
        },
        apply: (ctx: InsertTextInputRuleContext, match: TextSubstitutionMatch) => {
          const editor = ctx.editor as PlateEditor;
          let applied = false;
          // Its own history step, so that one undo takes back exactly the replacement.
          editor.tf.withNewBatch(() => {
            applied = base.apply(ctx, match) !== false;
          });
          const batch = editor.history.undos.at(-1);
          const at = editor.selection?.anchor;
          last = applied && batch && at ? { batch, operations: batch.operations.length, at, typed: ctx.text } : null;
          return applied;
        },
      },
    ],
  }).overrideEditor(({ editor, tf: { deleteBackward } }) => ({
    transforms: {
      deleteBackward(unit) {
        const r = last;
        last = null;
        const batch = editor.history.undos.at(-1);
        if (!r || unit !== "character" || !editor.api.isCollapsed() || batch !== r.batch || batch.operations.length !== r.operations || !samePoint(r.at, editor.selection?.anchor))
          return deleteBackward(unit);
        editor.tf.undo();
        restoring = true;
        try {
          editor.tf.insertText(r.typed);
        } finally {
          restoring = false;
        }
      },
    },
  }));
}
