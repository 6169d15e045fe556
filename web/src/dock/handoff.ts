// The mobile sign-in hand-off: the code the hosted backend hands out, its countdown, and one
// creation at a time, each numbered so that an answer for an earlier creation, or one that comes
// after the dialog closed, is dropped.

export const kHandoffCreateTimeoutMs = 12_000;
export const kDefaultHandoffTtlMs = 110_000;

export interface HandoffCode {
  token: string;
  expiresAtClient: number;
}

/** The link the phone's camera opens. */
export function handoffLink(token: string): string {
  return `zarn://auth?token=${encodeURIComponent(token)}`;
}

/** A code from the answer, timed from its receipt; null when the answer has no token. */
export function handoffCodeOf(answer: unknown, receivedAt: number): HandoffCode | null {
  const a = answer as { token?: unknown; ttlMs?: unknown } | null;
  if (!a || typeof a.token !== "string" || !a.token) return null;
  const ttl = typeof a.ttlMs === "number" && Number.isFinite(a.ttlMs) && a.ttlMs > 0 ? a.ttlMs : kDefaultHandoffTtlMs;
  return { token: a.token, expiresAtClient: receivedAt + ttl };
}

/** Whole seconds left, rounded up, so a code reads zero only once its time has come. */
export function secondsLeft(code: HandoffCode, now: number): number {
  return Math.max(0, Math.ceil((code.expiresAtClient - now) / 1000));
}

/** "45s" under a minute, else "1:05". */
export function formatCountdown(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** How long until the shown number of seconds next changes: the ticks land on the expiry itself. */
export function nextTickMs(code: HandoffCode, now: number): number {
  const left = code.expiresAtClient - now;
  if (left <= 0) return 0;
  return left % 1000 || 1000;
}

export type HandoffView =
  | { phase: "idle" }
  | { phase: "creating" }
  | { phase: "ready"; code: HandoffCode; secondsLeft: number }
  | { phase: "expired" }
  | { phase: "failed"; connected: boolean };

export interface HandoffDeps {
  create(): Promise<unknown>;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(id: unknown): void;
  /** Whether the hosted client's connection is up, read when a creation fails. */
  connected(): boolean;
  logFailure(error: unknown, webSocketConnected: boolean): void;
  show(view: HandoffView): void;
}

/** Gives up on `promise` after `ms` with an error reading `message`. */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string, deps: Pick<HandoffDeps, "setTimer" | "clearTimer">): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = deps.setTimer(() => reject(new Error(message)), ms);
    promise.then(
      (v) => {
        deps.clearTimer(timer);
        resolve(v);
      },
      (e: unknown) => {
        deps.clearTimer(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** The dialog's state machine: closed, creating, showing a code, expired or failed. */
export class HandoffSession {
  private generation = 0;
  private open = false;
  private tick: unknown = null;
  private view: HandoffView = { phase: "idle" };

  constructor(private readonly deps: HandoffDeps) {}

  current(): HandoffView {
    return this.view;
  }

  /** Opening, "New code", "Create new code" and "Try again" all start a fresh creation. */
  start(): void {
    this.open = true;
    this.stopTick();
    const generation = ++this.generation;
    this.set({ phase: "creating" });
    withTimeout(this.deps.create(), kHandoffCreateTimeoutMs, "handoff-create-timeout", this.deps).then(
      (answer) => {
        if (!this.current_(generation)) return;
        const code = handoffCodeOf(answer, this.deps.now());
        if (!code) return this.fail(new Error("The sign-in code answer has no token"));
        this.set({ phase: "ready", code, secondsLeft: secondsLeft(code, this.deps.now()) });
        this.schedule(code);
      },
      (error: unknown) => {
        if (this.current_(generation)) this.fail(error);
      },
    );
  }

  /** Closing stops the countdown and forgets the code; a pending answer finds its creation gone. */
  close(): void {
    this.open = false;
    this.generation++;
    this.stopTick();
    this.set({ phase: "idle" });
  }

  private current_(generation: number): boolean {
    return this.open && generation === this.generation;
  }

  private fail(error: unknown): void {
    const connected = this.deps.connected();
    this.deps.logFailure(error, connected);
    this.set({ phase: "failed", connected });
  }

  private schedule(code: HandoffCode): void {
    this.tick = this.deps.setTimer(() => {
      this.tick = null;
      if (this.view.phase !== "ready" || this.view.code !== code) return;
      const left = secondsLeft(code, this.deps.now());
      if (left === 0) return this.set({ phase: "expired" });
      this.set({ phase: "ready", code, secondsLeft: left });
      this.schedule(code);
    }, nextTickMs(code, this.deps.now()));
  }

  private stopTick(): void {
    if (this.tick !== null) this.deps.clearTimer(this.tick);
    this.tick = null;
  }

  private set(view: HandoffView): void {
    this.view = view;
    this.deps.show(view);
  }
}
