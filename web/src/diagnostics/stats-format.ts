// The statistics panel's figures: the time the dictated words saved against typing, its money
// value at the user's hourly rate, and how numbers and money read.

/** Typing counts as 35 words per minute. */
export const secondsSaved = (totalWords: number) => Math.round((totalWords * 60) / 35);

const kWhole = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const kDollars = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 0, maximumFractionDigits: 2 });
const kWholeDollars = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 0, maximumFractionDigits: 0 });

/** A whole number with thousands separators. */
export const formatCount = (n: number) => kWhole.format(Math.round(n));

/** US dollars: whole from 100 upwards, up to two decimals below. */
export const formatMoney = (dollars: number) => (dollars >= 100 ? kWholeDollars : kDollars).format(dollars);

/** "< 1m" under a minute, else hours and minutes ("1h 40m") or minutes alone ("5m"). */
export function formatDuration(seconds: number): string {
  if (seconds < 60) return "< 1m";
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h >= 1 ? `${h}h ${m}m` : `${m}m`;
}

export const moneySaved = (seconds: number, hourlyRate: number) => (seconds / 3600) * hourlyRate;

/** The "Time saved" card's value: the duration, then the money in parentheses when a rate is set. */
export function timeSavedText(totalWords: number, hourlyRate: number): string {
  const seconds = secondsSaved(totalWords);
  const time = formatDuration(seconds);
  return hourlyRate > 0 ? `${time} (${formatMoney(moneySaved(seconds, hourlyRate))} saved)` : time;
}
