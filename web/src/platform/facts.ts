// What the pages ask of the platform, answered once for the window. The pages decide by whether
// the user agent names a Mac; the desktop is Linux unless it does, and the texts use the Linux
// words.

export interface PlatformFacts {
  isMac: boolean;
  /** Meeting recording exists on this platform. */
  meetingsAvailable: boolean;
  /** The dot at the text caret exists on this platform. */
  caretDotAvailable: boolean;
  /** The page draws its own minimise, maximise and close buttons (not where the window manager does). */
  drawsWindowButtons: boolean;
  words: { command: string; fileManager: string; systemSettings: string };
}

export function factsFor(userAgent: string): PlatformFacts {
  const isMac = /Mac/i.test(userAgent);
  const isLinux = !isMac && /Linux|X11/i.test(userAgent);
  return {
    isMac,
    meetingsAvailable: true,
    caretDotAvailable: true,
    drawsWindowButtons: !isMac && !isLinux,
    words: isMac
      ? { command: "⌘", fileManager: "Finder", systemSettings: "System Settings" }
      : { command: "Ctrl", fileManager: "file manager", systemSettings: "Settings" },
  };
}

let facts: PlatformFacts = factsFor(typeof navigator === "undefined" ? "" : navigator.userAgent);

export function platformFacts(): PlatformFacts {
  return facts;
}

/** The back end's answer at start (and a test's choice) replaces the user agent's. */
export function setPlatformFacts(next: Partial<PlatformFacts>): void {
  facts = { ...facts, ...next, words: { ...facts.words, ...next.words } };
}
