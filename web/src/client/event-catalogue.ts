// Every event name in use, with its payload.

import type { CachedContext, FloatingBarDisplay, MeetingJobSnapshot } from "../bindings/types.generated";

export interface DevicePayload {
  deviceId: string;
  deviceName: string;
}

export interface PasteOutcomePayload {
  requestId: string;
  outcome: "Applied" | "ConfidentFailure" | "Ambiguous" | "HiddenTextTarget";
  autoPaste: boolean;
  textLength: number;
  targetApp: string | null;
}

export type EditSessionPayload = { active: true; wordCount: number } | { active: false };

export type MeetingDetectedPayload =
  | { appName: string; bundleId: string; confidence: number; signalCount: number; detectedAtMs: number }
  // The admin console's simulation.
  | { appName: string; bundleId: string; phase: string; timestamp: number };

export type MeetingEndedPayload =
  | { appName: string; bundleId: string; endedAtMs: number; durationMs: number }
  | { timestamp: number };

export type DictationPhase = "IDLE" | "RECORDING" | "TRANSCRIBING";

/** The recording-state record the main window publishes; the admin console may send part of it. */
export interface RecordingStateRecord {
  detectedCallApp: unknown;
  hasAllPermissions: boolean;
  hasCompletedOnboarding: boolean;
  isAuthenticated: boolean;
  isOnboardingOpen: boolean;
  meetingDetectionPhase: unknown;
  meetingDetectionStartedAt: number | null;
  meetingDetectionUpdatedAt: number | null;
  meetingPhase: unknown;
  meetingPausedAt: number | null;
  meetingRecordingStartTime: number | null;
  phase: DictationPhase;
}

export interface IslandNotification {
  action: unknown;
  duration: number | null;
  id: string;
  message: string;
  title: string;
  tone: string;
}

export interface FloatingBarMenu {
  audioDevices: unknown[];
  profileType: string | null;
  selectedAudioDeviceId: string | null;
  settings: {
    autoPaste: boolean;
    captureContext: boolean;
    followDisplays: boolean;
    isRecording: boolean;
    lowercaseMode: boolean;
    privateMode: boolean;
    rambleMode: boolean;
    showFloatingBar: boolean;
    soundCuesEnabled: boolean;
    startAtLogin: boolean;
    useParagraphs: boolean;
  };
}

export type FloatingBarMenuAction =
  | { type: "set-audio-device"; deviceId: string }
  | {
      type:
        | "set-auto-paste"
        | "set-capture-context"
        | "set-follow-displays"
        | "set-lowercase-mode"
        | "set-private-mode"
        | "set-ramble-mode"
        | "set-readability-mode"
        | "set-sound-cues"
        | "set-start-at-login";
      enabled: boolean;
    }
  | { type: "set-profile-type"; profileType: string }
  | { type: "set-new-microphone-behavior"; behavior: string };

export type EmptyRecord = Record<string, never>;

/** The events the back end sends. */
export interface BackendEvents {
  "recording-state-shortcut": boolean;
  "recording-state": boolean;
  "paste-outcome": PasteOutcomePayload;
  "edit-session": EditSessionPayload;
  "audio-level": { level: number };
  "default-input-changed": DevicePayload;
  "selected-input-disconnected": DevicePayload;
  "selected-input-disconnect-resolved": null;
  "context-changed": CachedContext;
  "app-focus-changed": boolean;
  "deep-link": string;
  "floating-bar-display-changed": FloatingBarDisplay;
  "meeting-job-changed": MeetingJobSnapshot;
  "meeting-detected": MeetingDetectedPayload;
  "meeting-ended": MeetingEndedPayload;
  // Sent, but no window listens.
  "recording-audio-saved": { audioSaveId: string; audioPath: string | null; error: string | null };
  "accessibility-error": string;
}

/** The events the windows send one another. */
export interface WindowEvents {
  "recording-state-update": Partial<RecordingStateRecord>;
  "route-changed": { isLogin: boolean; isOnboarding: boolean; pathname: string };
  "onboarding-closed": EmptyRecord;
  "auth-state-changed": { isAuthenticated: boolean };
  "update-blocking": { blocking: boolean };
  "transcription-complete": { text: string };
  "floating-island-notification": IslandNotification;
  "open-update-modal": { version: string; body: string | null; required: boolean };
  "floating-bar-menu": FloatingBarMenu;
  "floating-bar-menu-action": FloatingBarMenuAction;
  "meeting-detection-start": { appName: string; bundleId: string; detectedAt: number };
  "meeting-detection-dismiss": { dismissedAt: number };
  "meeting-stop-requested": EmptyRecord;
  "meeting-pause-requested": EmptyRecord;
  "meeting-resume-requested": EmptyRecord;
  "floating-meeting-preview": "DETECTED" | "RECORDING" | "PAUSED" | "PROCESSING" | "HIDDEN";
}

export type EventCatalogue = BackendEvents & WindowEvents;
export type EventName = keyof EventCatalogue;
export type EventPayload<N extends EventName> = EventCatalogue[N];

/** The same names at run time. */
export const kBackendEventNames = [
  "recording-state-shortcut",
  "recording-state",
  "paste-outcome",
  "edit-session",
  "audio-level",
  "default-input-changed",
  "selected-input-disconnected",
  "selected-input-disconnect-resolved",
  "context-changed",
  "app-focus-changed",
  "deep-link",
  "floating-bar-display-changed",
  "meeting-job-changed",
  "meeting-detected",
  "meeting-ended",
  "recording-audio-saved",
  "accessibility-error",
] as const satisfies readonly (keyof BackendEvents)[];

export const kWindowEventNames = [
  "recording-state-update",
  "route-changed",
  "onboarding-closed",
  "auth-state-changed",
  "update-blocking",
  "transcription-complete",
  "floating-island-notification",
  "open-update-modal",
  "floating-bar-menu",
  "floating-bar-menu-action",
  "meeting-detection-start",
  "meeting-detection-dismiss",
  "meeting-stop-requested",
  "meeting-pause-requested",
  "meeting-resume-requested",
  "floating-meeting-preview",
] as const satisfies readonly (keyof WindowEvents)[];
