// The dictation dot of the floating bar and the caret window: its colour follows the phase and an
// edit session; while active it breathes (or glows still under reduced motion).

import { spring } from "motion";
import { dotTone, kDotColours } from "../recording/dot-tones";
import "./floating.css";

// The move between idle, breathing and still-lit follows a spring, drawn by the browser as an
// easing curve: the dot's loop and changes then cost the page no script per frame.
const kDotSpring = String(spring({ keyframes: [0, 1], stiffness: 240, damping: 28, mass: 0.8 }));
const kDotTransition = ["opacity", "transform", "box-shadow", "background-color"].map((p) => `${p} ${kDotSpring}`).join(", ");

// How far past its box the breathing dot reaches, per unit of its size (it scales to 1.18).
const kBreathReach = 0.09;

/** `drawn`: the dot is what its window draws (the caret's), grown by the breath's reach. */
export function RecordingDot({ recording, transcribing, editing, size = 10, drawn = false }: { recording: boolean; transcribing: boolean; editing: boolean; size?: number; drawn?: boolean }) {
  const tone = dotTone({ editing, recording, transcribing });
  const active = recording || transcribing;
  return (
    <span
      className={`recording-dot${active ? " recording-dot-active" : ""}`}
      data-tone={tone}
      aria-hidden="true"
      data-drawn={drawn ? "" : undefined}
      data-drawn-outset={drawn ? Math.ceil(size * kBreathReach) : undefined}
      style={{ width: size, height: size, backgroundColor: kDotColours[tone], color: kDotColours[tone], transition: kDotTransition }}
    />
  );
}
