import { ConvexError } from "convex/values";

export const kGenericFailure = "Something went wrong. Please try again.";

/** The readable "message" of a service failure's data, else the generic text. */
export function failureMessage(error: unknown): string {
  const data = error instanceof ConvexError ? (error.data as unknown) : (error as { data?: unknown } | null)?.data;
  if (data && typeof data === "object" && typeof (data as { message?: unknown }).message === "string") {
    const message = (data as { message: string }).message.trim();
    if (message) return message;
  }
  return kGenericFailure;
}
