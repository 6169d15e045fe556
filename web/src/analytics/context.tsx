// The tracking context of the main window: events carry the current workspace, and a clip its
// transcription settings.

import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useSettingsStore } from "../stores/settings";
import { useWorkspaceStore } from "../stores/account";
import { identify, reset, track, type Properties } from "../bootstrap/analytics";

interface Tracking {
  track(e: { event: string; properties?: Properties }): void;
  identify: typeof identify;
  reset: typeof reset;
}

const TrackingContext = createContext<Tracking | null>(null);

/** The properties an event leaves with. */
export function trackedProperties(event: string, properties: Properties | undefined): Properties {
  const out: Properties = { ...properties, workspaceId: useWorkspaceStore.getState().currentWorkspace?.id ?? null };
  if (event === "clip_created") {
    const s = useSettingsStore.getState();
    const p = s.transcriptionPersonaSettings;
    Object.assign(out, {
      language: s.language,
      punctuationStyle: p.punctuationStyle,
      rambleMode: p.rambleMode,
      removeFillerWords: p.removeFillerWords,
      transcriptionMethod: "online",
      useCapitalization: p.useCapitalization,
      useParagraphs: p.useParagraphs,
      usePunctuation: p.usePunctuation,
    });
  }
  return out;
}

export function TrackingProvider({ children }: { children: ReactNode }) {
  const value = useMemo<Tracking>(() => ({ track: ({ event, properties }) => track({ event, properties: trackedProperties(event, properties) }), identify, reset }), []);
  return <TrackingContext.Provider value={value}>{children}</TrackingContext.Provider>;
}

export function useAnalytics(): Tracking {
  const value = useContext(TrackingContext);
  if (!value) throw new Error("useAnalytics must be used within AnalyticsProvider");
  return value;
}
