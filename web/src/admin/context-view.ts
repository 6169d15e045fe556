// How the admin console shows a captured accessibility context: cut texts and the page's segments.

import type { CachedContext } from "../bindings/types.generated";

export const kShownSegments = 20;

/** In quotes, cut to `limit` characters with "..." after; the fallback when there is no text. */
export function quotedCut(text: string | null | undefined, limit: number, fallback = "Not available"): string {
  if (text === null || text === undefined || text === "") return fallback;
  return `"${text.length > limit ? `${text.slice(0, limit)}...` : text}"`;
}

export function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}...` : text;
}

/** The segments listed (first 20, each cut to 100) and the note of the rest, if any. */
export function pageSegments(segments: string[]): { heading: string; shown: string[]; more: string | null } | null {
  if (segments.length === 0) return null;
  const rest = segments.length - kShownSegments;
  return {
    heading: `Page Text (${segments.length} segments):`,
    shown: segments.slice(0, kShownSegments).map((s) => cut(s, 100)),
    more: rest > 0 ? `... and ${rest} more segments` : null,
  };
}

/** "Never" without a capture time; else the short month, day and the time to the second. */
export function capturedAt(context: Pick<CachedContext, "capturedAt"> | null): string {
  if (!context?.capturedAt) return "Never";
  return new Date(context.capturedAt).toLocaleString("en-US", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

/** A context worth showing: one with a capture time or any captured text. */
export function hasContext(context: CachedContext | null | undefined): context is CachedContext {
  return !!context && (context.capturedAt > 0 || !!context.app || !!context.focusedText || !!context.textBeforeCursor || !!context.browserContext);
}
