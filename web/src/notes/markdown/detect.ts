// Whether pasted plain text looks like Markdown, so that a paste reads it as the dialect.

// A line's indent is spaces and tabs only: `\s` would run on over line ends, and a long run of blank
// lines would then be scanned again from each of its lines.
const kBlockForms = [/^[ \t]*#{1,6} /m, /^[ \t]*> /m, /^[ \t]*[-*+] /m, /^[ \t]*\d+\. /m, /^[ \t]*(?:```|~~~)/m, /^[ \t]*-{3,}[ \t]*$/m, /^[ \t]*\|.*\|[ \t]*$/m, /^[ \t]*- \[[ xX]\]/m];

const kTags = [
  "details",
  "summary",
  "callout",
  "columns",
  "column",
  "empty-block",
  "table_of_contents",
  "mention-user",
  "mention-page",
  "mention-database",
  "mention-data-source",
  "mention-agent",
  "mention-date",
  "audio",
  "video",
  "file",
  "pdf",
  "page",
  "database",
  "synced_block",
  "synced_block_reference",
  "meeting-notes",
  "unknown",
];
const kTagLine = new RegExp(`^[ \\t]*</?(?:${kTags.join("|")})\\b`, "m");

const kInlineForms = [/\*\*[^*\n]+\*\*/, /\*[^*\n]+\*/, /~~[^~\n]+~~/, /`[^`\n]+`/, /!\[[^\]\n]*\]\([^)\n]+\)/, /\[[^\]\n]+\]\([^)\n]+\)/];

export function looksLikeMarkdown(text: string): boolean {
  const t = text.trim();
  if (!t) return false;
  return kBlockForms.some((r) => r.test(t)) || kTagLine.test(t) || kInlineForms.some((r) => r.test(t));
}
