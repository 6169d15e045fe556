// The events the windows send one another, beside the back end's (generated from its export in
// ../bindings/events.generated.ts, never written here).

import type { BackendEvents } from "../bindings/events.generated";

export type { BackendEvents };

/** What the admin console sends under a back-end event's name, to simulate it. */
export interface SimulatedBackendEvents {
  "meeting-detected": { appName: string; bundleId: string; phase: string; timestamp: number };
  "meeting-ended": { timestamp: number };
}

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

/** Every event by name: the back end's payload, or a simulation of it, and the windows' own. */
export type EventCatalogue = {
  [N in keyof BackendEvents]: BackendEvents[N] | (N extends keyof SimulatedBackendEvents ? SimulatedBackendEvents[N] : never);
} & WindowEvents;
export type EventName = keyof EventCatalogue;
export type EventPayload<N extends EventName> = EventCatalogue[N];

/** The windows' own names at run time. */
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
