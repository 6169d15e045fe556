// The recording dot's tone and colour: the floating bar's dot and the meeting bar's show them.

export type DotTone = "edit" | "transcribing" | "recording" | "idle";

export function dotTone(s: { editing: boolean; recording: boolean; transcribing: boolean }): DotTone {
  if (s.editing) return "edit";
  if (s.transcribing) return "transcribing";
  return s.recording ? "recording" : "idle";
}

export const kDotColours: Record<DotTone, string> = {
  edit: "#b7d957",
  transcribing: "#9cafa2",
  recording: "#8a5e24",
  idle: "#ffce6c",
};
