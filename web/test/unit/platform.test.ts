import { afterEach, describe, expect, it, vi } from "vitest";
import { logger } from "../../src/bootstrap/logger";
import { kDesktopFacts, platformFacts, setPlatformFacts, type PlatformFacts } from "../../src/platform/facts";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

// A platform unlike this desktop in every fact, so a fact taken from anywhere else shows.
const kOther: PlatformFacts = {
  isMac: true,
  meetingsAvailable: false,
  caretDotAvailable: false,
  drawsWindowButtons: true,
  words: { command: "⌘", fileManager: "Finder", systemSettings: "System Settings" },
};

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  setPlatformFacts(undefined);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the platform facts", () => {
  it("are the shell's, whatever the user agent names", () => {
    vi.stubGlobal("navigator", { userAgent: "Mozilla/5.0 (X11; Linux x86_64)" });
    shell = installFakeShell("app", kOther);
    expect(platformFacts()).toEqual(kOther);
  });

  it.each([
    ["no facts from the shell", undefined, false],
    ["a fact missing", { ...kOther, caretDotAvailable: undefined }, true],
    ["a fact of the wrong kind", { ...kOther, drawsWindowButtons: "yes" }, true],
    ["words missing", { ...kOther, words: null }, true],
  ])("are the desktop's with %s", (_name, given, warned) => {
    vi.stubGlobal("navigator", { userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X)" });
    const warn = vi.spyOn(logger, "warn").mockImplementation(() => {});
    shell = installFakeShell("app", given);
    expect(platformFacts()).toEqual(kDesktopFacts);
    expect(warn.mock.calls.some((c) => c[0] === "platform")).toBe(warned);
  });

  it("take a test's choice over the shell's, keeping the words it leaves out", () => {
    shell = installFakeShell("app", kDesktopFacts);
    setPlatformFacts({ drawsWindowButtons: true, words: { command: "⌘" } as PlatformFacts["words"] });
    expect(platformFacts()).toEqual({
      ...kDesktopFacts,
      drawsWindowButtons: true,
      words: { ...kDesktopFacts.words, command: "⌘" },
    });
    setPlatformFacts(undefined);
    expect(platformFacts()).toEqual(kDesktopFacts);
  });
});
