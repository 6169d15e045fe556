// The dictation dot of the floating bar and the caret window: its colour follows the phase and an
// edit session; while active it breathes (or glows still under reduced motion).

import { dotTone, kDotColours } from "./bar-rules";
import "./floating.css";

export function RecordingDot({ recording, transcribing, editing, size = 10 }: { recording: boolean; transcribing: boolean; editing: boolean; size?: number }) {
  const tone = dotTone({ editing, recording, transcribing });
  const active = recording || transcribing;
  return (
    <span
      className={`recording-dot${active ? " recording-dot-active" : ""}`}
      data-tone={tone}
      aria-hidden="true"
      style={{ width: size, height: size, backgroundColor: kDotColours[tone], color: kDotColours[tone] }}
    />
  );
}
