// The dictation phase as the main window shares it: the state saved on the window at mount, then
// its "recording-state-update" broadcasts.

import { useEffect, useState } from "react";
import { listenSafely } from "../client/events";
import type { DictationPhase } from "../client/event-catalogue";

const kPhases: readonly string[] = ["IDLE", "RECORDING", "TRANSCRIBING"];

export const isDictationPhase = (v: unknown): v is DictationPhase => typeof v === "string" && kPhases.includes(v);

export function sharedPhase(): DictationPhase {
  const saved = window.__zarnRecordingState?.phase;
  return isDictationPhase(saved) ? saved : "IDLE";
}

/** Calls `onPhase` with every phase announced; returns the disposer. */
export function listenForPhase(onPhase: (phase: DictationPhase) => void): () => void {
  return listenSafely("recording-state-update", ({ payload }) => {
    const phase: unknown = payload?.phase;
    if (isDictationPhase(phase)) onPhase(phase);
  });
}

export function useDictationPhase(): DictationPhase {
  const [phase, setPhase] = useState<DictationPhase>(sharedPhase);
  useEffect(() => listenForPhase(setPhase), []);
  return phase;
}
