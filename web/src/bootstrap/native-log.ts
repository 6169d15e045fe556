import { nativeCommands } from "../bindings/commands.generated";

export type NativeLogLevel = "error" | "warn" | "info" | "debug";

/** What a failed log command leaves behind: a console line, or nothing. */
export type NativeLogFailure = "print" | "ignore";

/**
 * One line into the back end's log. A failure never reaches the caller: it is printed as
 * "Native command failed" (a warning, so the console forwarding does not take it up again), or
 * dropped silently with "ignore".
 */
export function nativeLog(level: NativeLogLevel, module: string, message: string, onFailure: NativeLogFailure = "print"): void {
  const failed = (e: unknown) => {
    if (onFailure === "print") console.warn("Native command failed", e);
  };
  try {
    nativeCommands.logFromFrontend(level, module, message).catch(failed);
  } catch (e) {
    failed(e);
  }
}
