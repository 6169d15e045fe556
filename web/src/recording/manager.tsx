// The hub of recording in the main window: it mounts dictation while someone is signed in, keeps
// the back end's recording block in step with the pages' blockers, publishes the recording state
// to every window, starts meeting job passes, counts pastes and keeps the call detection.

import { useEffect, useRef } from "react";
import { create } from "zustand";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { emit, listenSafely } from "../client/events";
import { pasteQualified } from "../analytics/contract";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useNetworkStore } from "../db/notes";
import { useSettingsStore } from "../stores/settings";
import { usePermissionsStore } from "../stores/simple";
import { isPlainObject } from "../stores/persisted";
import { meetingRecordingStore, type CallApp } from "../meetings/meeting-store";
import { meetingController } from "../meetings/use-meeting-recording";
import { useMeetingRecoveryToast } from "../meetings/recovery-toast";
import { invalidMeetingPayload as invalid, meetingEventTime, useMeetingFollowUps } from "../meetings/meeting-follow-ups";
import { asEventRecord, parsePasteOutcome, type RecordingState } from "./state-record";
import { useRecordingShortcuts } from "./use-recording";
import { applyMenuAction, parseMenuAction } from "./menu-actions";
import { useConvex } from "convex/react";
import { hostedFunction } from "../hosted/hooks";
import { toasts } from "../ui/toasts";
import { useFloatingBar } from "../floating/use-floating-bar";
import type { DictationPhase } from "../client/event-catalogue";

const kLog = "global-recording-manager";

interface BlockerState {
  blockers: Record<string, true>;
  hasBlockers: boolean;
  addBlocker(name: string): void;
  removeBlocker(name: string): void;
}

export const recordingBlockerStore = create<BlockerState>()((set, get) => ({
  blockers: {},
  hasBlockers: false,
  addBlocker: (name) => {
    if (!name || get().blockers[name]) return;
    const blockers = { ...get().blockers, [name]: true as const };
    set({ blockers, hasBlockers: true });
  },
  removeBlocker: (name) => {
    if (!get().blockers[name]) return;
    const { [name]: _gone, ...blockers } = get().blockers;
    set({ blockers, hasBlockers: Object.keys(blockers).length > 0 });
  },
}));

declare global {
  interface Window {
    __zarnRecordingState?: RecordingState;
  }
}

/** The record as the main window publishes it now. */
export function buildRecordingState(phase: DictationPhase, hasAllPermissions: boolean): RecordingState {
  const m = meetingRecordingStore.getState();
  return {
    phase,
    hasAllPermissions,
    isAuthenticated: useAuthStore.getState().isAuthenticated,
    hasCompletedOnboarding: usePermissionsStore.getState().hasCompletedOnboarding,
    isOnboardingOpen: false,
    detectedCallApp: m.detectedCallApp,
    meetingDetectionPhase: m.detectionPhase,
    meetingDetectionStartedAt: m.detectionStartedAt,
    meetingDetectionUpdatedAt: m.detectionUpdatedAt,
    meetingPhase: m.phase,
    meetingPausedAt: m.pausedAt,
    meetingRecordingStartTime: m.recordingStartTime,
  };
}

const firstText = (...values: unknown[]) => values.map((v) => (typeof v === "string" ? v.trim() : "")).find((v) => v !== "");

/** The call application of a "meeting-detected" event, in any of the forms the detector sends. */
export function detectedCallApp(p: Record<string, unknown>): CallApp | null {
  const app = isPlainObject(p.app) ? p.app : {};
  const appName = firstText(p.appName, p.app_name, app.appName, app.app_name);
  const bundleId = firstText(p.bundleId, p.bundle_id, app.bundleId, app.bundle_id);
  return appName && bundleId ? { appName, bundleId } : null;
}

function triggerJobPass(): void {
  const workspaceId = useWorkspaceStore.getState().currentWorkspace?.id ?? null;
  void nativeCommands
    .triggerMeetingJobPass(workspaceId)
    .then((r) => r.status === "error" && logger.debug(kLog, "Native command failed", r.error))
    .catch((e: unknown) => logger.debug(kLog, "Native command failed", e));
}

// Mounted managers; a second one only says so.
let mountedManagers = 0;

export function GlobalRecordingManager() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const { hasAllPermissions, recordingPhase } = useRecordingShortcuts(!signedIn);
  // The dictation phase as the listeners registered at mount read it.
  const dictationPhase = useRef<DictationPhase>("IDLE");
  const convex = useConvex();
  useFloatingBar();
  useMeetingRecoveryToast();
  useMeetingFollowUps();
  useEffect(() => {
    if (mountedManagers++ > 0) logger.warn(kLog, "[GlobalRecordingManager] Another instance is already active, skipping");
    return () => void mountedManagers--;
  }, []);

  // The back end's recording block follows the blockers, in order, through one chain.
  const chain = useRef<Promise<void>>(Promise.resolve());
  const hasBlockers = recordingBlockerStore((s) => s.hasBlockers);
  const resetDone = useRef(false);
  useEffect(() => {
    const blocked = hasBlockers;
    const first = !resetDone.current;
    resetDone.current = true;
    chain.current = chain.current.then(async () => {
      if (first) {
        try {
          const r = await nativeCommands.resetRendererRecordingBlocks();
          if (r.status === "error") logger.debug(kLog, "[global-recording-manager] Renderer block reset failed:", r.error);
        } catch (e) {
          logger.debug(kLog, "[global-recording-manager] Failed to reset renderer recording blocks:", e);
        }
      }
      try {
        const r = await nativeCommands.setRecordingBlocked("external-blockers", blocked);
        if (r.status === "error") logger.debug(kLog, "[global-recording-manager] Failed to set recording blocked:", r.error);
      } catch (e) {
        logger.debug(kLog, "[global-recording-manager] Failed to set recording blocked:", e);
      }
    });
  }, [hasBlockers]);

  // Mount: restore a meeting left running by a reload, and the event listeners.
  useEffect(() => {
    void meetingController.syncMeetingRecordingState().catch((e: unknown) => logger.debug(kLog, "Failed to read the meeting recording state", e));
    const stops = [
      listenSafely("update-blocking", ({ payload }) => {
        if (!isPlainObject(payload) || typeof payload.blocking !== "boolean") return invalid("update-blocking");
        if (payload.blocking) recordingBlockerStore.getState().addBlocker("update-modal");
        else recordingBlockerStore.getState().removeBlocker("update-modal");
      }),
      listenSafely("paste-outcome", ({ payload }) => {
        const p = parsePasteOutcome(payload);
        if (!p) return logger.warn("paste-outcome", "[paste-outcome] invalid payload");
        pasteQualified(p, useAuthStore.getState().user?.createdAt);
      }),
      listenSafely("meeting-detected", ({ payload: raw }) => {
        const payload: unknown = raw;
        if (!isPlainObject(payload)) return invalid("meeting-detected");
        const app = detectedCallApp(payload);
        if (!app) return;
        const m = meetingRecordingStore.getState();
        if (!useSettingsStore.getState().showMeetingDetectionPrompt || m.phase !== "IDLE" || dictationPhase.current !== "IDLE") return;
        const phase = (payload.phase ?? payload.status) === "potential" ? "potential" : "detected";
        m.setMeetingDetected({ app, phase, detectedAt: meetingEventTime(payload) });
      }),
      listenSafely("floating-bar-menu-action", ({ payload }) => {
        const action = parseMenuAction(payload);
        if (!action) return invalid("floating-bar-menu-action");
        void applyMenuAction(action, {
          phase: () => dictationPhase.current,
          toastError: (m) => void toasts.error(m),
          updateTranscriptionSettings: (fields) => convex.mutation(hostedFunction<"mutation">("users:updateTranscriptionSettings"), fields),
          updateProfile: (fields) => convex.mutation(hostedFunction<"mutation">("users:updateProfile"), fields),
        });
      }),
      listenSafely("meeting-detection-dismiss", ({ payload }) => {
        if (payload !== null && payload !== undefined && !isPlainObject(payload)) return invalid("meeting-detection-dismiss");
        const at = isPlainObject(payload) && typeof payload.dismissedAt === "number" ? payload.dismissedAt : undefined;
        meetingRecordingStore.getState().dismissMeetingDetection(at);
      }),
    ];
    triggerJobPass();
    return () => stops.forEach((s) => s());
  }, [convex]);

  // Job passes: the workspace changing, the network coming back, a sign-in or a new worker token.
  useEffect(
    () =>
      useWorkspaceStore.subscribe((s, before) => {
        if ((s.currentWorkspace?.id ?? null) !== (before.currentWorkspace?.id ?? null)) triggerJobPass();
      }),
    [],
  );
  useEffect(
    () =>
      useNetworkStore.subscribe((s, before) => {
        if (before.hasNetworkError && !s.hasNetworkError) triggerJobPass();
      }),
    [],
  );
  useEffect(() => {
    const online = () => triggerJobPass();
    window.addEventListener("online", online);
    return () => window.removeEventListener("online", online);
  }, []);
  useEffect(
    () =>
      useAuthStore.subscribe((s, before) => {
        if ((s.isAuthenticated && !before.isAuthenticated) || (s.workerToken && s.workerToken !== before.workerToken)) triggerJobPass();
      }),
    [],
  );

  // The detection goes when dictation leaves idle or the prompt setting is off.
  const showPrompt = useSettingsStore((s) => s.showMeetingDetectionPrompt);
  useEffect(() => {
    dictationPhase.current = recordingPhase;
    if (recordingPhase !== "IDLE" || !showPrompt) meetingRecordingStore.getState().clearMeetingDetection();
  }, [recordingPhase, showPrompt]);

  // Publishing: every change of a source sends the whole record.
  const onboarded = usePermissionsStore((s) => s.hasCompletedOnboarding);
  const meeting = meetingRecordingStore();
  useEffect(() => {
    const record = buildRecordingState(recordingPhase, hasAllPermissions);
    window.__zarnRecordingState = record;
    void emit("recording-state-update", asEventRecord(record)).catch((e: unknown) => logger.debug(kLog, "Failed to publish the recording state", e));
  }, [
    recordingPhase,
    hasAllPermissions,
    signedIn,
    onboarded,
    meeting.phase,
    meeting.pausedAt,
    meeting.recordingStartTime,
    meeting.detectedCallApp,
    meeting.detectionPhase,
    meeting.detectionStartedAt,
    meeting.detectionUpdatedAt,
  ]);

  return null;
}
