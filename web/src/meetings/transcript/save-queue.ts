// The transcript's save queue: edits wait 900 ms before they are committed, one commit is in flight
// at a time with at most one more queued, a failed commit is retried every 1500 ms up to eight
// times, and a reset (a new stored transcript) starts a new queue session whose late answers are
// dropped.

import { payloadKey, type TranscriptPayload } from "./payload";

export type SaveState = "idle" | "pending" | "saving" | "saved" | "error";

export interface QueuedCommit {
  payloadKey: string;
  payload: TranscriptPayload;
  revision: number;
}

export interface CommitMeta {
  revision: number;
  sessionId: string;
}

export type CommitFn = (payload: TranscriptPayload, meta: CommitMeta) => Promise<void>;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SaveQueueDeps {
  commit: CommitFn;
  timers: Timers;
  newSessionId(): string;
  debug(message: string, detail?: unknown): void;
  onState(state: SaveState): void;
  /** The queue stopped retrying a commit; its payload has not reached the store. */
  onGiveUp?(commit: QueuedCommit): void;
}

export const kSaveDebounceMs = 900;
export const kRetryDelayMs = 1500;
export const kMaxAttempts = 8;

interface Waiter {
  resolve(): void;
  reject(e: Error): void;
}

export class TranscriptSaveQueue {
  private state: SaveState = "idle";
  private committedKey: string | null;
  private queued: QueuedCommit | null = null;
  private inFlight: QueuedCommit | null = null;
  private retry: { attempts: number; revision: number } | null = null;
  private revision = 0;
  private session: string;
  private waiters: Waiter[] = [];
  private debounce: unknown = null;
  private retryTimer: unknown = null;
  private closed = false;
  /** Whether the user changed the transcript since the last reset or the last save of the stored text. */
  localEdits = false;

  constructor(
    private readonly deps: SaveQueueDeps,
    committedKey: string | null = null,
  ) {
    this.committedKey = committedKey;
    this.session = deps.newSessionId();
  }

  get saveState(): SaveState {
    return this.state;
  }
  get lastCommittedKey(): string | null {
    return this.committedKey;
  }
  get sessionId(): string {
    return this.session;
  }
  /** The newest payload not yet committed: the queued one, else the one in flight. */
  get pending(): QueuedCommit | null {
    return this.queued ?? this.inFlight;
  }
  get hasQueued(): boolean {
    return this.queued !== null;
  }

  queue(payload: TranscriptPayload, { immediate = false, key }: { immediate?: boolean; key?: string } = {}): void {
    if (this.closed) return;
    const k = key ?? payloadKey(payload);
    if (k === this.committedKey) {
      this.queued = null;
      this.clearTimers();
      this.retry = null;
      if (this.inFlight && this.inFlight.payloadKey !== k) {
        // A revert while another text is being saved: the stored text must come back after it.
        this.queued = { payloadKey: k, payload, revision: ++this.revision };
        this.set("pending");
        return;
      }
      this.set("saved");
      this.localEdits = false;
      this.resolveWaiters();
      return;
    }
    this.queued = { payloadKey: k, payload, revision: ++this.revision };
    this.set("pending");
    this.clearTimers();
    if (immediate) void this.flush();
    else this.debounce = this.deps.timers.setTimeout(() => ((this.debounce = null), void this.flush()), kSaveDebounceMs);
  }

  /** Commits what is queued now; resolves once nothing is left, rejects when the queue gives up. */
  flushNow(): Promise<void> {
    this.clearTimers();
    if (!this.inFlight && !this.queued) return Promise.resolve();
    const done = new Promise<void>((resolve, reject) => this.waiters.push({ resolve, reject }));
    void this.flush();
    return done;
  }

  reset(key: string | null): void {
    this.clearTimers();
    this.queued = null;
    this.inFlight = null;
    this.retry = null;
    this.session = this.deps.newSessionId();
    this.committedKey = key;
    this.set("idle");
    this.localEdits = false;
    this.resolveWaiters();
  }

  /** The queue's owner went away: nothing more is committed and the waiters are told. */
  close(): void {
    this.closed = true;
    this.clearTimers();
    const waiters = this.waiters.splice(0);
    for (const w of waiters) w.reject(new Error("Transcript save queue unmounted"));
  }

  private async flush(): Promise<void> {
    if (this.closed || this.inFlight) return;
    const commit = this.queued;
    if (!commit) return this.resolveWaiters();
    this.queued = null;
    this.inFlight = commit;
    this.set("saving");
    const session = this.session;
    let failure: unknown = null;
    let failed = false;
    try {
      await this.deps.commit(commit.payload, { revision: commit.revision, sessionId: session });
    } catch (e) {
      failed = true;
      failure = e;
    }
    // A reset or an unmount during the call: its outcome belongs to nobody now.
    if (this.closed || session !== this.session) return;
    this.inFlight = null;
    if (!failed) {
      this.committedKey = commit.payloadKey;
      this.retry = null;
      if (this.queued) {
        this.set("saving");
        return this.flush();
      }
      this.set("saved");
      return this.resolveWaiters();
    }
    this.deps.debug("[meeting-transcript-save-queue] commit failed", failure);
    if (!this.queued) this.queued = commit;
    const current = this.queued;
    this.retry = this.retry && this.retry.revision === current.revision ? { attempts: this.retry.attempts + 1, revision: current.revision } : { attempts: 1, revision: current.revision };
    this.set("error");
    if (this.retry.attempts > kMaxAttempts) {
      const waiters = this.waiters.splice(0);
      for (const w of waiters) w.reject(failure instanceof Error ? failure : new Error(String(failure)));
      this.deps.onGiveUp?.(current);
      return;
    }
    this.retryTimer = this.deps.timers.setTimeout(() => {
      this.retryTimer = null;
      this.set("saving");
      void this.flush();
    }, kRetryDelayMs);
  }

  private set(state: SaveState): void {
    if (this.state === state) return;
    this.state = state;
    this.deps.onState(state);
  }

  private resolveWaiters(): void {
    const waiters = this.waiters.splice(0);
    for (const w of waiters) w.resolve();
  }

  private clearTimers(): void {
    if (this.debounce !== null) this.deps.timers.clearTimeout(this.debounce);
    if (this.retryTimer !== null) this.deps.timers.clearTimeout(this.retryTimer);
    this.debounce = null;
    this.retryTimer = null;
  }
}
