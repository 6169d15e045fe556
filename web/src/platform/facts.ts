// What the pages ask of the platform, answered once for the window by the back end: the shell
// hands every document the facts before its scripts run (window.__ZARN_INTERNALS__.platform).
// A document without them (outside the shell) gets this desktop's answer; tests may set their own.

import { z } from "zod";
import type { PlatformFacts } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";

export type { PlatformFacts };

/** The Linux desktop's answer, the same as the shell's. */
export const kDesktopFacts: PlatformFacts = Object.freeze({
  isMac: false,
  meetingsAvailable: true,
  caretDotAvailable: true,
  drawsWindowButtons: false,
  words: Object.freeze({ command: "Ctrl", fileManager: "file manager", systemSettings: "Settings" }),
});

const factsSchema = z.object({
  isMac: z.boolean(),
  meetingsAvailable: z.boolean(),
  caretDotAvailable: z.boolean(),
  drawsWindowButtons: z.boolean(),
  words: z.object({ command: z.string(), fileManager: z.string(), systemSettings: z.string() }),
});

function fromShell(): PlatformFacts {
  const given = typeof window === "undefined" ? undefined : window.__ZARN_INTERNALS__?.platform;
  if (given === undefined) return kDesktopFacts;
  const parsed = factsSchema.safeParse(given);
  if (parsed.success) return parsed.data;
  logger.warn("platform", "[platform] The shell's platform facts do not fit; using the desktop's", parsed.error.message);
  return kDesktopFacts;
}

let facts: PlatformFacts | undefined;

export function platformFacts(): PlatformFacts {
  return (facts ??= fromShell());
}

/** A test's choice over the shell's answer; `undefined` reads the shell's again. */
export function setPlatformFacts(next: Partial<PlatformFacts> | undefined): void {
  if (next === undefined) {
    facts = undefined;
    return;
  }
  const current = platformFacts();
  facts = { ...current, ...next, words: { ...current.words, ...next.words } };
}
