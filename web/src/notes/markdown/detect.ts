// Whether pasted plain text looks like Markdown, so that a paste reads it as the dialect.

const kBlockForms = [/^\s*#{1,6} /m, /^\s*> /m, /^\s*[-*+] /m, /^\s*\d+\. /m, /^\s*(?:```|~~~)/m, /^\s*-{3,}\s*$/m, /^\s*\|.*\|\s*$/m, /^\s*- \[[ xX]\]/m];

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
const kTagLine = new RegExp(`^\\s*</?(?:${kTags.join("|")})\\b`, "m");

const kInlineForms = [/\*\*[^*\n]+\*\*/, /\*[^*\n]+\*/, /~~[^~\n]+~~/, /`[^`\n]+`/, /!\[[^\]\n]*\]\([^)\n]+\)/, /\[[^\]\n]+\]\([^)\n]+\)/];

export function looksLikeMarkdown(text: string): boolean {
  const t = text.trim();
  if (!t) return false;
  return kBlockForms.some((r) => r.test(t)) || kTagLine.test(t) || kInlineForms.some((r) => r.test(t));
}
