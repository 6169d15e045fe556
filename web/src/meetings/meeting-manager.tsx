// The meeting half of the main window's recording hub: it restores a meeting left running by a
// reload, keeps the call detection, starts meeting job passes and publishes the recording state
// to every window.

import { useEffect } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { emit, listenSafely } from "../client/events";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useNetworkStore } from "../db/notes";
import { useSettingsStore } from "../stores/settings";
import { usePermissionsStore } from "../stores/simple";
import { isPlainObject } from "../stores/persisted";
import { meetingRecordingStore, type CallApp } from "./meeting-store";
import { meetingController } from "./use-meeting-recording";
import { useMeetingRecoveryToast } from "./recovery-toast";
import { meetingEventTime, useMeetingFollowUps } from "./meeting-follow-ups";
import { asEventRecord, invalidMeetingPayload as invalid, type RecordingState } from "../recording/state-record";
import type { DictationHalf } from "../recording/manager";
import type { DictationPhase } from "../client/event-catalogue";

const kLog = "global-recording-manager";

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

/** Whether a meeting records now; dictation is refused meanwhile. */
export const meetingRecording = () => meetingRecordingStore.getState().phase === "RECORDING";

function triggerJobPass(): void {
  const workspaceId = useWorkspaceStore.getState().currentWorkspace?.id ?? null;
  void nativeCommands
    .triggerMeetingJobPass(workspaceId)
    .then((r) => r.status === "error" && logger.debug(kLog, "Native command failed", r.error))
    .catch((e: unknown) => logger.debug(kLog, "Native command failed", e));
}

export function useMeetingManager({ signedIn, hasAllPermissions, recordingPhase, dictationPhase }: DictationHalf): void {
  useMeetingRecoveryToast();
  useMeetingFollowUps();

  // Mount: restore a meeting left running by a reload, and the event listeners.
  useEffect(() => {
    void meetingController.syncMeetingRecordingState().catch((e: unknown) => logger.debug(kLog, "Failed to read the meeting recording state", e));
    const stops = [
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
      listenSafely("meeting-detection-dismiss", ({ payload }) => {
        if (payload !== null && payload !== undefined && !isPlainObject(payload)) return invalid("meeting-detection-dismiss");
        const at = isPlainObject(payload) && typeof payload.dismissedAt === "number" ? payload.dismissedAt : undefined;
        meetingRecordingStore.getState().dismissMeetingDetection(at);
      }),
    ];
    triggerJobPass();
    return () => stops.forEach((s) => s());
  }, [dictationPhase]);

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
}
