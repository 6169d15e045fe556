// Transcript debugging: with "transcriptDebug=1" in the page address, or "zarn:transcript-debug"
// set to "1" in local storage, the transcript editor and the block's commit log their steps.

export const kTranscriptDebugKey = "zarn:transcript-debug";

export function transcriptDebugOn(search: string, storage: { getItem(key: string): string | null }): boolean {
  if (new URLSearchParams(search).get("transcriptDebug") === "1") return true;
  try {
    return storage.getItem(kTranscriptDebugKey) === "1";
  } catch {
    return false;
  }
}

export type StepLog = (step: string, detail?: unknown) => void;

/** A log of one part's steps under its bracketed name, written only while debugging is on. */
export function stepLog(part: "meeting-transcript-tab" | "meeting-notes-transcript-commit", on: () => boolean, debug: (message: string, detail?: unknown) => void): StepLog {
  return (step, detail) => {
    if (on()) debug(`[${part}] ${step}`, detail);
  };
}
