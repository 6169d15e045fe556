// The dictation controller and its request router as the main window's hooks.

import { useConvex, type ConvexReactClient } from "convex/react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { useAnalytics } from "../analytics/context";
import { listenSafely } from "../client/events";
import { windowQueryClient } from "../hosted/query-cache";
import { useAuthStore, useWorkspaceStore, type UserRecord } from "../stores/account";
import { personaFromUser, useSettingsStore } from "../stores/settings";
import { usePermissionsStore } from "../stores/simple";
import { toasts } from "../ui/toasts";
import { ClipSaver, type ClipServices, type HostedCalls } from "./clips";
import { NotificationRoute, type Notify } from "./island";
import { QuickRecordingController } from "./quick-recording";
import { requiredUpdateGate } from "./required-update";
import { RecordingRouter } from "./shortcut-router";
import { isNetworkOnline } from "./take";
import { hostedFunction } from "../hosted/hooks";

// The query families a saved clip makes stale: the workspace's, the user's clips and statistics.
const kStaleFamilies = ["workspace", "transcription", "stats"];

function markStale(): void {
  void windowQueryClient().invalidateQueries({
    predicate: (q) => typeof q.queryKey[0] === "string" && kStaleFamilies.some((f) => (q.queryKey[0] as string).toLowerCase().includes(f)),
  });
}

export interface Dictation {
  controller: QuickRecordingController;
  router: RecordingRouter;
}

export function windowHostedCalls(convex: ConvexReactClient): HostedCalls {
  return {
    mutation: (name, args) => convex.mutation(hostedFunction<"mutation">(name), args),
    action: (name, args) => convex.action(hostedFunction<"action">(name), args),
  };
}

/** The main window's clip saver, for dictation and for the clip history alike. */
export function windowClipSaver(hosted: HostedCalls, notify: Notify, track: ClipServices["track"]): ClipSaver {
  return new ClipSaver({
    hosted,
    now: () => Date.now(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    isOnline: isNetworkOnline,
    notify,
    track,
    signedInUserId: () => (useAuthStore.getState().isAuthenticated ? (useAuthStore.getState().user?.id ?? null) : null),
    currentWorkspaceId: () => useWorkspaceStore.getState().currentWorkspace?.id ?? null,
    enforceRequiredUpdate: () => requiredUpdateGate.enforceRequiredUpdate(),
    markStale,
  });
}

export const windowNotify: Notify = (tone, message) => void (tone === "error" ? toasts.error(message) : toasts.warning(message));

/** The account's style flags as the persona each take sends, at once and whenever the user
 * record loads or changes. */
export function followAccountPersona(): () => void {
  const store = (user: UserRecord | null) => user && useSettingsStore.getState().setTranscriptionPersonaSettings(personaFromUser(user));
  store(useAuthStore.getState().user);
  return useAuthStore.subscribe((s, before) => {
    if (s.user !== before.user) store(s.user);
  });
}

function useDictation(meetingRecording: () => boolean): Dictation {
  const convex = useConvex();
  const analytics = useAnalytics();
  const [dictation] = useState<Dictation>(() => {
    const hosted = windowHostedCalls(convex);
    const route = new NotificationRoute(windowNotify);
    const clips = windowClipSaver(hosted, route.notify, (event, properties) => analytics.track({ event, properties }));
    const controller = new QuickRecordingController({
      hosted,
      clips,
      notify: route.notify,
      now: () => Date.now(),
      meetingRecording,
      origin: () => window.location.origin,
    });
    return { controller, router: new RecordingRouter(controller, route, { now: () => performance.now(), online: () => navigator.onLine !== false }) };
  });
  useEffect(() => () => dictation.controller.unmount(), [dictation]);
  useEffect(() => followAccountPersona(), []);
  return dictation;
}

/** The controller: its phase and its start and stop. */
export function useQuickRecording(meetingRecording: () => boolean) {
  return useQuickRecordingOf(useDictation(meetingRecording));
}

function useQuickRecordingOf(dictation: Dictation) {
  const { controller } = dictation;
  const phase = useSyncExternalStore(
    (cb) => controller.subscribe(cb),
    () => controller.phase,
  );
  return {
    phase,
    isRecording: phase === "RECORDING",
    isTranscribing: phase === "TRANSCRIBING",
    startRecording: (cancelled?: () => boolean) => controller.startRecording(cancelled),
    stopRecording: () => controller.stopRecording(),
  };
}

/**
 * The router: mounts the controller and, unless disabled, the shortcut and button listeners.
 * `meetingRecording` says whether a meeting records now, when dictation is refused.
 */
export function useRecordingShortcuts(disabled: boolean, meetingRecording: () => boolean) {
  const dictation = useDictation(meetingRecording);
  const quick = useQuickRecordingOf(dictation);
  const analytics = useAnalytics();
  const hasAllPermissions = usePermissionsStore((s) => s.permissionsGranted.accessibility && s.permissionsGranted.microphone);
  const { router } = dictation;
  useEffect(() => {
    router.setDisabled(disabled);
    if (disabled) return;
    const stopShortcut = listenSafely("recording-state-shortcut", ({ payload }) => {
      if (typeof payload === "boolean") router.onShortcut(payload);
    });
    const stopButton = listenSafely("recording-state", ({ payload }) => {
      if (typeof payload === "boolean") router.onButton(payload, (action) => analytics.track({ event: "floating_bar_clicked", properties: { action } }));
    });
    return () => {
      stopShortcut();
      stopButton();
    };
  }, [disabled, router, analytics]);
  return { hasAllPermissions, isRecording: quick.isRecording, isTranscribing: quick.isTranscribing, recordingPhase: quick.phase };
}
