// How long ago (or how far ahead) a date lies, in whole days counted from now.

const kDayMs = 24 * 60 * 60 * 1000;

const counted = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;

/** `date` as text or milliseconds; an unreadable date gives null. */
export function relativeDate(date: string | number, now: number = Date.now()): string | null {
  const ms = typeof date === "number" ? date : Date.parse(date);
  if (Number.isNaN(ms)) return null;
  const d = Math.floor((now - ms) / kDayMs);
  if (d < 0) {
    const ahead = -d;
    if (ahead === 1) return "in 1 day";
    if (ahead < 7) return `in ${ahead} days`;
    if (ahead < 30) return `in ${counted(Math.floor(ahead / 7), "week")}`;
    return `in ${counted(Math.floor(ahead / 30), "month")}`;
  }
  if (d === 0) return "Today";
  if (d === 1) return "Yesterday";
  if (d < 7) return `${d} days ago`;
  if (d < 30) return `${counted(Math.floor(d / 7), "week")} ago`;
  if (d < 365) return `${counted(Math.floor(d / 30), "month")} ago`;
  return `${counted(Math.floor(d / 365), "year")} ago`;
}
