// The notes list's relative times and the match ranges it marks.

export interface MatchRange {
  start: number;
  end: number;
}

/** Ranges cut to whole numbers within the text, empty ones dropped, sorted, touching or overlapping ones merged. */
export function mergeRanges(ranges: readonly MatchRange[] | undefined, length: number): MatchRange[] {
  const cut = (ranges ?? [])
    .map((r) => ({
      start: Math.min(length, Math.max(0, Math.floor(Number(r.start)))),
      end: Math.min(length, Math.max(0, Math.floor(Number(r.end)))),
    }))
    .filter((r) => Number.isFinite(r.start) && Number.isFinite(r.end) && r.end > r.start)
    .sort((a, b) => a.start - b.start);
  const out: MatchRange[] = [];
  for (const r of cut) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

/** The text cut into plain and marked pieces by the merged ranges. */
export function markedPieces(text: string, ranges: readonly MatchRange[] | undefined): Array<{ text: string; marked: boolean }> {
  const pieces: Array<{ text: string; marked: boolean }> = [];
  let at = 0;
  for (const r of mergeRanges(ranges, text.length)) {
    if (r.start > at) pieces.push({ text: text.slice(at, r.start), marked: false });
    pieces.push({ text: text.slice(r.start, r.end), marked: true });
    at = r.end;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), marked: false });
  return pieces;
}

const kMinute = 60_000;
const kHour = 60 * kMinute;
const kDay = 24 * kHour;

export function relativeTime(value: number | string | Date | null | undefined, now: number = Date.now()): string {
  const time = value instanceof Date ? value.getTime() : typeof value === "string" ? Date.parse(value) : typeof value === "number" ? value : NaN;
  if (!Number.isFinite(time)) return "—";
  const elapsed = Math.max(0, now - time);
  if (elapsed < kMinute) return "< 1 min ago";
  if (elapsed < kHour) {
    const m = Math.floor(elapsed / kMinute);
    return `${m} ${m === 1 ? "min" : "mins"} ago`;
  }
  if (elapsed < kDay) return `${Math.floor(elapsed / kHour)}h ago`;
  const days = Math.floor(elapsed / kDay);
  if (days < 7) return `${days}d ago`;
  if (days < 30) return `${Math.floor(days / 7)}w ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${Math.floor(days / 365)}y ago`;
}
