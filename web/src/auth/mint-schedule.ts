// When the worker token is minted: at once, 12 hours after a success, 60 seconds after a failure,
// and on demand (the network coming back, the window becoming visible). A mint never overlaps
// another: a demand while one runs is dropped, since the running one answers it.

export const kMintAfterSuccessMs = 12 * 60 * 60_000;
export const kMintAfterFailureMs = 60_000;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const kRealTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

export class MintSchedule {
  private state: "stopped" | "waiting" | "minting" = "stopped";
  private timer: unknown;
  private generation = 0;

  /** `mint` resolves true on success, false on failure; it never rejects. */
  constructor(
    private readonly mint: () => Promise<boolean>,
    private readonly timers: Timers = kRealTimers,
  ) {}

  start(): void {
    this.stop();
    this.state = "waiting";
    this.run();
  }

  /** A mint now, unless one is running or the schedule is stopped. */
  demand(): void {
    if (this.state === "waiting") this.run();
  }

  stop(): void {
    this.generation++;
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
    this.state = "stopped";
  }

  private run(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
    this.state = "minting";
    const generation = this.generation;
    void this.mint().then((ok) => {
      // Stopped or restarted meanwhile: the new schedule owns the timer.
      if (generation !== this.generation) return;
      this.state = "waiting";
      this.timer = this.timers.set(() => {
        this.timer = undefined;
        this.run();
      }, ok ? kMintAfterSuccessMs : kMintAfterFailureMs);
    });
  }
}
