// The records the recording windows exchange, as small fixtures: the main window's idle
// recording state and the floating bar's menu record.

export const kIdleRecordingState = {
  phase: "IDLE",
  hasAllPermissions: true,
  isAuthenticated: true,
  hasCompletedOnboarding: true,
  isOnboardingOpen: false,
  detectedCallApp: null,
  meetingDetectionPhase: "idle",
  meetingDetectionStartedAt: null,
  meetingDetectionUpdatedAt: null,
  meetingPhase: "IDLE",
  meetingPausedAt: null,
  meetingRecordingStartTime: null,
};

export interface MenuDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export function menuRecord(isRecording: boolean, audioDevices: MenuDevice[] = [], selectedAudioDeviceId: string | null = null) {
  return {
    audioDevices,
    profileType: null,
    selectedAudioDeviceId,
    settings: {
      autoPaste: true,
      captureContext: false,
      followDisplays: false,
      isRecording,
      lowercaseMode: false,
      privateMode: false,
      rambleMode: false,
      showFloatingBar: true,
      soundCuesEnabled: true,
      startAtLogin: false,
      useParagraphs: false,
    },
  };
}
