// The settings page's own input rules: the hourly rate as it is typed and stored, and the
// profile photo a user picks before anything is uploaded.

/** The highest hourly rate kept; a larger one is stored as this. */
export const maxHourlyRate = 10000;
/** The largest profile photo accepted, in bytes. */
export const maxPhotoBytes = 5 * 1024 * 1024;

/** Whether the hourly-rate field takes this text as typed: digits, at most one point, two decimals. */
export function acceptsRateInput(text: string): boolean {
  return /^\d*(\.\d{0,2})?$/.test(text);
}

/** The rate stored when the field is left: capped, or the old rate when the text is no number. */
export function committedRate(text: string, previous: number): number {
  const value = Number.parseFloat(text);
  if (!Number.isFinite(value) || value < 0) return previous;
  return Math.min(value, maxHourlyRate);
}

/** The field's text for a stored rate: empty for none. */
export function shownRate(rate: number): string {
  return rate === 0 ? "" : String(rate);
}

/** Why a picked photo is refused before any upload, or null when it may go. */
export function photoProblem(file: {
  type: string;
  size: number;
}): string | null {
  if (!file.type.startsWith("image/")) return "Please select an image file";
  if (file.size > maxPhotoBytes) return "Image must be less than 5MB";
  return null;
}
