// The last step: the shortcut to remember and a short burst of confetti.

import confetti, { type Options } from "canvas-confetti";
import { useEffect } from "react";
import { ShortcutCaps } from "./dictation-test";

const kColours = ["#FFCE6C", "#8A5E24", "#9CAFA2", "#B7D957", "#F2F1EA"];
export const kFirstBurstAfterMs = 300;
export const kSideBurstsAfterMs = 200;

export const kFirstBurst: Options = { particleCount: 100, origin: { x: 0.5, y: 0.4 }, spread: 80, startVelocity: 30, gravity: 0.7, ticks: 150, colors: kColours };
const side = (x: number, angle: number): Options => ({ particleCount: 40, angle, origin: { x, y: 0.6 }, spread: 50, startVelocity: 25, colors: kColours.slice(0, 3) });
export const kSideBursts: Options[] = [side(0, 60), side(1, 120)];

export function SuccessStep() {
  useEffect(() => {
    let sides: ReturnType<typeof setTimeout> | undefined;
    const first = setTimeout(() => {
      void confetti(kFirstBurst);
      sides = setTimeout(() => kSideBursts.forEach((b) => void confetti(b)), kSideBurstsAfterMs);
    }, kFirstBurstAfterMs);
    return () => {
      clearTimeout(first);
      clearTimeout(sides);
    };
  }, []);
  return (
    <section className="onboarding-success">
      <span className="onboarding-check" aria-hidden="true">
        ✓
      </span>
      <ShortcutCaps />
      <p>Press your shortcut in any app to start dictating.</p>
    </section>
  );
}
