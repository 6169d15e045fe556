// What a choice in the floating bar's menu does in the main window.

import type { FloatingBarMenuAction } from "../client/event-catalogue";
import type { DictationPhase } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";
import { useSettingsStore, type NewMicrophoneBehavior } from "../stores/settings";
import { isPlainObject } from "../stores/persisted";
import { useAuthStore } from "../stores/account";

const kLog = "global-recording-manager";

const kRefusedWhileRecording = new Set(["set-capture-context", "set-private-mode", "set-profile-type", "set-lowercase-mode", "set-readability-mode", "set-ramble-mode"]);
const kToggles = new Set([
  "set-auto-paste",
  "set-capture-context",
  "set-follow-displays",
  "set-lowercase-mode",
  "set-private-mode",
  "set-ramble-mode",
  "set-readability-mode",
  "set-sound-cues",
  "set-start-at-login",
]);

// The account's transcription modes the menu switches.
const kAccountModes = { "set-lowercase-mode": "lowercaseMode", "set-readability-mode": "readabilityMode", "set-ramble-mode": "rambleMode" } as const;

export function parseMenuAction(payload: unknown): FloatingBarMenuAction | null {
  if (!isPlainObject(payload) || typeof payload.type !== "string") return null;
  if (kToggles.has(payload.type)) return typeof payload.enabled === "boolean" ? (payload as unknown as FloatingBarMenuAction) : null;
  if (payload.type === "set-audio-device") return typeof payload.deviceId === "string" && payload.deviceId ? (payload as unknown as FloatingBarMenuAction) : null;
  if (payload.type === "set-profile-type") return payload.profileType === null || typeof payload.profileType === "string" ? (payload as unknown as FloatingBarMenuAction) : null;
  if (payload.type === "set-new-microphone-behavior")
    return ["ask", "switch", "keep"].includes(payload.behavior as string) ? (payload as unknown as FloatingBarMenuAction) : null;
  return null;
}

export interface MenuActionServices {
  phase(): DictationPhase;
  toastError(message: string): void;
  /** The account's transcription settings and profile on the hosted backend. */
  updateTranscriptionSettings(fields: Record<string, boolean>): Promise<unknown>;
  updateProfile(fields: { profileType: string | null }): Promise<unknown>;
}

export async function applyMenuAction(action: FloatingBarMenuAction, s: MenuActionServices): Promise<void> {
  if (kRefusedWhileRecording.has(action.type) && s.phase() !== "IDLE") return s.toastError("Stop recording before changing this setting.");
  const settings = useSettingsStore.getState();
  const onFailure = (message: string) => (e: unknown) => {
    logger.warn(kLog, message, e);
    s.toastError(message);
  };
  switch (action.type) {
    case "set-audio-device":
      return settings
        .setSelectedAudioDevice(action.deviceId)
        .then(() => useSettingsStore.getState().fetchAudioDevices())
        .catch(onFailure("Microphone unavailable. Please select a different one."));
    case "set-auto-paste":
      return settings.setAutoPaste(action.enabled);
    case "set-capture-context":
      return settings.setCaptureContext(action.enabled);
    case "set-follow-displays":
      return settings.setFollowDisplays(action.enabled).catch(onFailure("Failed to update follow displays setting."));
    case "set-private-mode":
      return settings.setPrivateMode(action.enabled);
    case "set-sound-cues":
      return settings.setSoundCuesEnabled(action.enabled);
    case "set-start-at-login":
      return settings.setStartAtLogin(action.enabled).catch(onFailure("Failed to update start at login setting."));
    case "set-new-microphone-behavior":
      return settings.setNewMicrophoneBehavior(action.behavior as NewMicrophoneBehavior);
    case "set-lowercase-mode":
    case "set-readability-mode":
    case "set-ramble-mode": {
      const field = kAccountModes[action.type];
      // The account's record as this window knows it takes the change once it is saved, and the
      // next take's persona follows the record.
      return void (await s
        .updateTranscriptionSettings({ [field]: action.enabled })
        .then(() => useAuthStore.getState().setUser({ [field]: action.enabled }))
        .catch(onFailure("Failed to update settings. Please try again.")));
    }
    case "set-profile-type":
      return void (await s.updateProfile({ profileType: action.profileType ?? null }).catch(onFailure("Failed to update settings. Please try again.")));
  }
}
