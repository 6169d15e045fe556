// Result timestamps come as dates, ISO texts or milliseconds.

export const kMissingTimestamp = "A required timestamp is missing from the API response";

/** Milliseconds since the epoch, or undefined for a missing or unreadable value. */
export function timestampMs(value: unknown): number | undefined {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? undefined : value.getTime();
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const trimmed = value.trim();
    const ms = /^-?\d+(\.\d+)?$/.test(trimmed) ? Number(trimmed) : Date.parse(trimmed);
    return Number.isNaN(ms) ? undefined : ms;
  }
  return undefined;
}

export function requiredTimestamp(value: unknown): Date {
  const ms = timestampMs(value);
  if (ms === undefined) throw new Error(kMissingTimestamp);
  return new Date(ms);
}

export function optionalTimestamp(value: unknown): Date | undefined {
  const ms = timestampMs(value);
  return ms === undefined ? undefined : new Date(ms);
}
