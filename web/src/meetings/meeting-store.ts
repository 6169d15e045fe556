// The main window's meeting store: the meeting recording's phase and times, the call detection,
// the processing window of a stopped meeting, the note to open when its job completes, and the
// last completed meeting. Every operation is synchronous.

import { create } from "zustand";
import type { CallApp, DetectionPhase, MeetingPhase } from "../recording/state-record";

export type { CallApp, DetectionPhase, MeetingPhase };

export interface MeetingTranscriptionLink {
  noteId: string;
  sessionId: string;
  transcriptionId: string;
}

export const kDetectionQuietMs = 300_000;

interface MeetingFields {
  phase: MeetingPhase;
  activeSessionId: string | null;
  recordingWorkspaceId: string | null;
  recordingStartTime: number | null;
  pausedAt: number | null;
  targetNoteId: string | null;
  targetMeetingTitle: string | null;
  detectedCallApp: CallApp | null;
  detectionPhase: DetectionPhase;
  detectionStartedAt: number | null;
  detectionUpdatedAt: number | null;
  detectionDismissedAt: number | null;
  detectionEndedAt: number | null;
  suppressedCallApp: CallApp | null;
  processingSessionId: string | null;
  processingStartedAt: number | null;
  pendingNavigationSessionId: string | null;
  pendingNavigationStartedAt: number | null;
  pendingNavigationPathname: string | null;
  lastTranscription: MeetingTranscriptionLink | null;
  lastTranscriptionsBySessionId: Record<string, MeetingTranscriptionLink>;
}

export interface MeetingActions {
  setPhase(p: MeetingPhase): void;
  setActiveSessionId(v: string | null): void;
  setRecordingWorkspaceId(v: string | null): void;
  setRecordingStartTime(v: number | null): void;
  setPausedAt(v: number | null): void;
  setTargetNoteId(v: string | null): void;
  setTargetMeetingTitle(v: string | null): void;
  setDetectedCallApp(v: CallApp | null): void;
  setMeetingDetected(a: { app: CallApp; phase?: "potential" | "detected"; detectedAt?: number }): void;
  dismissMeetingDetection(t?: number): void;
  markMeetingEnded(t?: number): void;
  clearMeetingDetection(): void;
  beginProcessingWindow(sessionId: string): void;
  clearProcessingWindow(sessionId: string): void;
  setPendingNavigation(sessionId: string, pathname: string | null): void;
  clearPendingNavigation(sessionId: string): void;
  setLastTranscription(record: MeetingTranscriptionLink | null): void;
  clearSessionTranscription(sessionId: string): void;
}

export type MeetingRecordingState = MeetingFields & MeetingActions;

const kNoDetection = {
  detectedCallApp: null,
  detectionPhase: "idle" as DetectionPhase,
  detectionStartedAt: null,
  detectionUpdatedAt: null,
  detectionDismissedAt: null,
  detectionEndedAt: null,
};

const sameApp = (a: CallApp | null, b: CallApp | null) => a !== null && b !== null && a.appName === b.appName && a.bundleId === b.bundleId;

export function createMeetingRecordingStore(now: () => number = Date.now) {
  return create<MeetingRecordingState>()((set, get) => ({
    phase: "IDLE",
    activeSessionId: null,
    recordingWorkspaceId: null,
    recordingStartTime: null,
    pausedAt: null,
    targetNoteId: null,
    targetMeetingTitle: null,
    ...kNoDetection,
    suppressedCallApp: null,
    processingSessionId: null,
    processingStartedAt: null,
    pendingNavigationSessionId: null,
    pendingNavigationStartedAt: null,
    pendingNavigationPathname: null,
    lastTranscription: null,
    lastTranscriptionsBySessionId: {},
    setPhase: (p) =>
      set(
        p === "RECORDING" || p === "PAUSED"
          ? {
              phase: p,
              processingSessionId: null,
              processingStartedAt: null,
              pendingNavigationSessionId: null,
              pendingNavigationStartedAt: null,
              pendingNavigationPathname: null,
            }
          : { phase: p },
      ),
    setActiveSessionId: (v) => set({ activeSessionId: v }),
    setRecordingWorkspaceId: (v) => set({ recordingWorkspaceId: v }),
    setRecordingStartTime: (v) => set({ recordingStartTime: v }),
    setPausedAt: (v) => set({ pausedAt: v }),
    setTargetNoteId: (v) => set({ targetNoteId: v }),
    setTargetMeetingTitle: (v) => set({ targetMeetingTitle: v }),
    setDetectedCallApp: (v) => set({ detectedCallApp: v }),
    setMeetingDetected: ({ app, phase = "detected", detectedAt }) => {
      const t = detectedAt ?? now();
      const s = get();
      if (s.detectionDismissedAt !== null && sameApp(s.detectedCallApp, app) && t - s.detectionDismissedAt < kDetectionQuietMs) return;
      if (s.detectionEndedAt !== null && sameApp(s.suppressedCallApp, app) && t - s.detectionEndedAt < kDetectionQuietMs) return;
      set({
        detectionPhase: s.detectionPhase === "detected" && phase === "potential" ? "detected" : phase,
        detectedCallApp: app,
        detectionStartedAt: s.detectionStartedAt ?? t,
        detectionUpdatedAt: t,
        detectionDismissedAt: null,
        detectionEndedAt: null,
        suppressedCallApp: null,
      });
    },
    dismissMeetingDetection: (t) => {
      const s = get();
      if (s.detectionPhase === "idle" || !s.detectedCallApp) return;
      const at = t ?? now();
      set({ detectionPhase: "dismissed", detectionDismissedAt: at, detectionUpdatedAt: at });
    },
    markMeetingEnded: (t) => set({ ...kNoDetection, detectionEndedAt: t ?? now(), suppressedCallApp: get().detectedCallApp }),
    clearMeetingDetection: () => set({ ...kNoDetection, suppressedCallApp: null }),
    beginProcessingWindow: (sessionId) => set({ processingSessionId: sessionId, processingStartedAt: now() }),
    clearProcessingWindow: (sessionId) => {
      if (get().processingSessionId === sessionId) set({ processingSessionId: null, processingStartedAt: null });
    },
    setPendingNavigation: (sessionId, pathname) =>
      set({ pendingNavigationSessionId: sessionId, pendingNavigationStartedAt: now(), pendingNavigationPathname: pathname }),
    clearPendingNavigation: (sessionId) => {
      if (get().pendingNavigationSessionId === sessionId)
        set({ pendingNavigationSessionId: null, pendingNavigationStartedAt: null, pendingNavigationPathname: null });
    },
    setLastTranscription: (record) =>
      set(record === null ? { lastTranscription: null } : { lastTranscription: record, lastTranscriptionsBySessionId: { ...get().lastTranscriptionsBySessionId, [record.sessionId]: record } }),
    clearSessionTranscription: (sessionId) => {
      const s = get();
      const { [sessionId]: _gone, ...rest } = s.lastTranscriptionsBySessionId;
      set({ lastTranscriptionsBySessionId: rest, lastTranscription: s.lastTranscription?.sessionId === sessionId ? null : s.lastTranscription });
    },
  }));
}

/** The main window's one store. */
export const meetingRecordingStore = createMeetingRecordingStore();
