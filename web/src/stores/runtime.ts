// Window state that is never persisted: the network-error flag and the meeting recording phase
// as the recording-state updates report it.

import { create } from "zustand";

interface NetworkState {
  hasNetworkError: boolean;
  setNetworkError(v: boolean): void;
}

export const useNetworkStore = create<NetworkState>()((set) => ({
  hasNetworkError: false,
  setNetworkError: (v) => set({ hasNetworkError: v }),
}));

interface RecordingPhaseState {
  meetingPhase: string;
  setMeetingPhase(phase: string): void;
}

export const useRecordingPhaseStore = create<RecordingPhaseState>()((set) => ({
  meetingPhase: "IDLE",
  setMeetingPhase: (phase) => set({ meetingPhase: phase }),
}));
