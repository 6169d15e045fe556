// The onboarding page's rules: which steps a visit shows, their texts, and the dictation test's
// status line. Kept free of the page so the rules can be read and tested as tables.

import type { DictationPhase } from "../client/event-catalogue";
import type { PlatformFacts } from "../platform/facts";

export type StepKey = "intent" | "permissions" | "dictationTest" | "tourDictate" | "tourOutput" | "tourBeyond" | "tourNotes" | "success";

export interface StepTexts {
  name: string;
  title: string;
  description: string;
}

export const kSteps: Record<StepKey, StepTexts> = {
  intent: { name: "Intent", title: "What will you dictate most?", description: "Your answer sets your defaults. You can change them later." },
  permissions: { name: "Permissions", title: "Welcome to Zarn", description: "Allow the two essentials below, then optionally enable meeting audio." },
  dictationTest: { name: "Test shortcut", title: "Test your shortcut", description: "Check that your recording shortcut works as expected." },
  tourDictate: {
    name: "Dictate anywhere",
    title: "Dictate anywhere",
    description: "Press your shortcut, speak, then press it again. The words land where your cursor is.",
  },
  tourOutput: { name: "Shape your words", title: "Shape your words", description: "Zarn writes the way you want it to." },
  tourBeyond: { name: "More than dictation", title: "More than dictation", description: "Zarn works beyond the text field." },
  tourNotes: { name: "Your notes, anywhere", title: "Your notes, anywhere", description: "Search, share, and connect your notes." },
  success: { name: "Success", title: "You're all set", description: "Zarn is ready whenever you want to speak instead of type." },
};

const kTour: StepKey[] = ["tourDictate", "tourOutput", "tourBeyond", "tourNotes", "success"];

export interface Visit {
  /** The navigation dock's "tour=1". */
  tour: boolean;
  /** The settings page's "from=settings". */
  fromSettings: boolean;
  /** When the page opened: the intent question was answered or skipped. */
  intentSettled: boolean;
  /** When the page opened: onboarding had been completed. */
  onboarded: boolean;
}

export function visitOf(search: URLSearchParams, stored: { intentSettled: boolean; onboarded: boolean }): Visit {
  return { tour: search.get("tour") === "1", fromSettings: search.get("from") === "settings", ...stored };
}

/** The steps of one visit, in order. */
export function stepList(v: Visit): StepKey[] {
  if (v.tour) return [...kTour];
  const setup: StepKey[] = ["permissions", "dictationTest", ...kTour];
  return v.fromSettings || v.intentSettled || v.onboarded ? setup : ["intent", ...setup];
}

/** The permissions step greets the user by the first word of their name. */
export function permissionsTitle(name: string | null | undefined): string {
  const first = (name ?? "").trim().split(/\s+/)[0];
  return first ? `Welcome, ${first}` : kSteps.permissions.title;
}

/** The grid of a tour step: three columns when the cards divide by three, else two. */
export const tourColumns = (cards: number) => (cards % 3 === 0 ? 3 : 2);

/** The paste keys as this desktop writes them: "⌘V" on macOS, "Ctrl+V" elsewhere. */
export function pasteKeys(facts: Pick<PlatformFacts, "isMac" | "words">): string {
  return facts.isMac ? `${facts.words.command}V` : `${facts.words.command}+V`;
}

export function nothingLandedHint(autoPaste: boolean, facts: Pick<PlatformFacts, "isMac" | "words">): string {
  const keys = pasteKeys(facts);
  return autoPaste
    ? `Nothing landed here. Your words are on the clipboard: click the field and press ${keys}.`
    : `Auto-paste is off in Settings, so press ${keys} here.`;
}

export function waitingForPermission(facts: Pick<PlatformFacts, "isMac">): string {
  return facts.isMac ? "Waiting for macOS permission…" : "Waiting for permission…";
}

export function dictationStatus(s: { passed: boolean; phase: DictationPhase; hint: string | null }): string {
  if (s.passed) return "Zarn inserted your words.";
  if (s.phase === "TRANSCRIBING") return "Transcribing…";
  if (s.phase === "RECORDING") return "Listening…";
  return s.hint ?? "Waiting for your shortcut";
}

/** The test passes on text that arrives after a take, never on text typed before one. */
export const passesDictationTest = (tookPlace: boolean, text: string) => tookPlace && text.trim() !== "";
