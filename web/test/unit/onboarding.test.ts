import { describe, expect, it } from "vitest";
import { OnboardingBlocker, kSettleCheckMs, type BlockerDeps } from "../../src/onboarding/blocker";
import { kDesktopFacts } from "../../src/platform/facts";
import { dictationStatus, nothingLandedHint, passesDictationTest, permissionsTitle, stepList, tourColumns, visitOf } from "../../src/onboarding/steps";
import type { DictationPhase } from "../../src/client/event-catalogue";

const kTour = ["tourDictate", "tourOutput", "tourBeyond", "tourNotes", "success"];
const kSetup = ["permissions", "dictationTest", ...kTour];

describe("the step list", () => {
  it.each([
    ["a first run", "", { intentSettled: false, onboarded: false }, ["intent", ...kSetup]],
    ["a run after the intent was answered or skipped", "", { intentSettled: true, onboarded: false }, kSetup],
    ["an onboarded account sent back for a revoked permission", "", { intentSettled: false, onboarded: true }, kSetup],
    ["a replay from settings", "?from=settings", { intentSettled: false, onboarded: false }, kSetup],
    ["the tour", "?tour=1", { intentSettled: false, onboarded: false }, kTour],
    ["the tour after onboarding", "?tour=1", { intentSettled: true, onboarded: true }, kTour],
    ["a tour flag other than 1", "?tour=true", { intentSettled: false, onboarded: false }, ["intent", ...kSetup]],
  ])("%s", (_name, search, stored, steps) => {
    expect(stepList(visitOf(new URLSearchParams(search), stored))).toEqual(steps);
  });
});

describe("the step texts", () => {
  it.each([
    ["Ada Lovelace", "Welcome, Ada"],
    ["  Grace   Brewster Hopper ", "Welcome, Grace"],
    ["", "Welcome to Zarn"],
    [null, "Welcome to Zarn"],
  ])("greets %j as %j", (name, title) => expect(permissionsTitle(name)).toBe(title));

  it("lays out cards in threes only when they divide by three", () => {
    expect([2, 3, 4, 6].map(tourColumns)).toEqual([2, 3, 2, 3]);
  });

  it("names the paste keys of the desktop it runs on", () => {
    const mac = { isMac: true, words: { command: "⌘", fileManager: "Finder", systemSettings: "System Settings" } };
    expect(nothingLandedHint(true, kDesktopFacts)).toBe("Nothing landed here. Your words are on the clipboard: click the field and press Ctrl+V.");
    expect(nothingLandedHint(false, kDesktopFacts)).toBe("Auto-paste is off in Settings, so press Ctrl+V here.");
    expect(nothingLandedHint(false, mac)).toBe("Auto-paste is off in Settings, so press ⌘V here.");
  });
});

describe("the dictation test", () => {
  it.each([
    [false, "typed before any take", false],
    [true, "   \n ", false],
    [true, "Hello there.", true],
  ])("after a take: %s, text %j passes: %s", (tookPlace, text, passes) => expect(passesDictationTest(tookPlace, text)).toBe(passes));

  it.each([
    [{ passed: true, phase: "RECORDING", hint: "h" }, "Zarn inserted your words."],
    [{ passed: false, phase: "TRANSCRIBING", hint: "h" }, "Transcribing…"],
    [{ passed: false, phase: "RECORDING", hint: null }, "Listening…"],
    [{ passed: false, phase: "IDLE", hint: "the hint" }, "the hint"],
    [{ passed: false, phase: "IDLE", hint: null }, "Waiting for your shortcut"],
  ] as const)("status %j", (state, line) => expect(dictationStatus(state)).toBe(line));
});

/** A blocker over a scripted phase and a hand-run clock. */
function rig(initial: DictationPhase) {
  let phase = initial;
  let now = 0;
  const timers: { at: number; fn: () => void; id: number }[] = [];
  let nextId = 1;
  const log: string[] = [];
  const deps: BlockerDeps = {
    phase: () => phase,
    stopTake: () => log.push(`stop@${now}`),
    addBlocker: (n) => log.push(`add ${n}@${now}`),
    removeBlocker: (n) => log.push(`remove ${n}@${now}`),
    setTimer: (fn, ms) => {
      const id = nextId++;
      timers.push({ at: now + ms, fn, id });
      return id;
    },
    clearTimer: (id) => {
      const i = timers.findIndex((t) => t.id === id);
      if (i >= 0) timers.splice(i, 1);
    },
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const t = timers[0];
      if (!t || t.at > until) break;
      timers.shift();
      now = t.at;
      t.fn();
    }
    now = until;
  };
  return { blocker: new OnboardingBlocker(deps), log, advance, set: (p: DictationPhase) => (phase = p), pending: () => timers.length };
}

describe("the onboarding blocker", () => {
  it("blocks at once when dictation is idle", () => {
    const r = rig("IDLE");
    r.blocker.setWanted(true);
    expect(r.log).toEqual(["add onboarding@0"]);
    expect(r.blocker.blocked).toBe(true);
  });

  it("stops a running take, checks every 1200 ms until idle, then blocks", () => {
    const r = rig("RECORDING");
    r.blocker.setWanted(true);
    r.advance(kSettleCheckMs - 1);
    expect(r.log).toEqual(["stop@0"]);
    r.advance(1);
    expect(r.log).toEqual(["stop@0", `stop@${kSettleCheckMs}`]);
    r.set("TRANSCRIBING");
    r.advance(kSettleCheckMs);
    // Transcribing is waited out without another stop.
    expect(r.log).toEqual(["stop@0", `stop@${kSettleCheckMs}`]);
    r.set("IDLE");
    r.advance(kSettleCheckMs);
    expect(r.log).toEqual(["stop@0", `stop@${kSettleCheckMs}`, `add onboarding@${3 * kSettleCheckMs}`]);
    expect(r.pending()).toBe(0);
  });

  it("starts over when a take is announced while blocked, and keeps the blocker meanwhile", () => {
    const r = rig("IDLE");
    r.blocker.setWanted(true);
    r.set("RECORDING");
    r.blocker.announced("RECORDING");
    expect(r.log).toEqual(["add onboarding@0", "stop@0"]);
    r.blocker.announced("RECORDING");
    expect(r.pending()).toBe(1);
    r.set("IDLE");
    r.advance(kSettleCheckMs);
    expect(r.log.filter((l) => l.startsWith("remove"))).toEqual([]);
    expect(r.blocker.blocked).toBe(true);
  });

  it.each([
    ["a step that needs dictation", (b: OnboardingBlocker) => b.setWanted(false)],
    ["the page going away", (b: OnboardingBlocker) => b.dispose()],
  ])("%s removes the blocker and the pending check", (_name, leave) => {
    const r = rig("RECORDING");
    r.blocker.setWanted(true);
    leave(r.blocker);
    expect(r.pending()).toBe(0);
    r.set("IDLE");
    r.advance(10 * kSettleCheckMs);
    expect(r.log).toEqual(["stop@0", "remove onboarding@0"]);
    // Announcements after leaving change nothing.
    r.blocker.announced("RECORDING");
    expect(r.log).toEqual(["stop@0", "remove onboarding@0"]);
  });
});
