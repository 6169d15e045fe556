// The onboarding page keeps dictation off while it explains things: on the steps that do not test
// the shortcut it stops a running take, waits until dictation is idle, and only then adds the
// recording blocker "onboarding". The shortcut test and the last step need dictation, so there
// (and when the page goes) the blocker goes.

import type { DictationPhase } from "../client/event-catalogue";

export const kOnboardingBlocker = "onboarding";
export const kSettleCheckMs = 1200;

export interface BlockerDeps {
  /** The shared dictation phase as the main window publishes it now. */
  phase(): DictationPhase;
  /** Asks the main window to stop the running take, as the global shortcut does. */
  stopTake(): void;
  addBlocker(name: string): void;
  removeBlocker(name: string): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

type State = { kind: "open" } | { kind: "settling"; timer: unknown } | { kind: "blocked" };

export class OnboardingBlocker {
  private state: State = { kind: "open" };
  private wanted = false;

  constructor(private readonly deps: BlockerDeps) {}

  /** The page moved to a step that wants dictation blocked (true) or free (false). */
  setWanted(wanted: boolean): void {
    this.wanted = wanted;
    if (!wanted) return this.open();
    if (this.state.kind === "open") this.settle();
  }

  /** The main window announced a phase; anything but idle on a blocking step starts over. */
  announced(phase: DictationPhase): void {
    if (!this.wanted || phase === "IDLE" || this.state.kind === "settling") return;
    this.settle();
  }

  dispose(): void {
    this.wanted = false;
    this.open();
  }

  get blocked(): boolean {
    return this.state.kind === "blocked";
  }

  private open(): void {
    if (this.state.kind === "settling") this.deps.clearTimer(this.state.timer);
    this.state = { kind: "open" };
    this.deps.removeBlocker(kOnboardingBlocker);
  }

  private settle(): void {
    const phase = this.deps.phase();
    if (phase === "IDLE") {
      this.state = { kind: "blocked" };
      this.deps.addBlocker(kOnboardingBlocker);
      return;
    }
    if (phase === "RECORDING") this.deps.stopTake();
    this.state = { kind: "settling", timer: this.deps.setTimer(() => this.settle(), kSettleCheckMs) };
  }
}
