import { nativeCommands } from "../bindings/commands.generated";

export type NativeLogLevel = "error" | "warn" | "info" | "debug";

/**
 * One line into the back end's log. A failure never reaches the caller: it is printed as
 * "Native command failed" (a warning, so the console forwarding does not take it up again), or
 * dropped silently when `quiet`.
 */
export function nativeLog(level: NativeLogLevel, module: string, message: string, quiet = false): void {
  const failed = (e: unknown) => {
    if (!quiet) console.warn("Native command failed", e);
  };
  try {
    nativeCommands.logFromFrontend(level, module, message).catch(failed);
  } catch (e) {
    failed(e);
  }
}
