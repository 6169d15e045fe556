// Window state that is never persisted: the meeting recording phase as the recording-state updates
// report it. The network-error flag lives in the network store (db/notes).

import { create } from "zustand";

interface RecordingPhaseState {
  meetingPhase: string;
  setMeetingPhase(phase: string): void;
}

export const useRecordingPhaseStore = create<RecordingPhaseState>()((set) => ({
  meetingPhase: "IDLE",
  setMeetingPhase: (phase) => set({ meetingPhase: phase }),
}));
