// What the editor tells its page on a change reads the whole note, and a burst of keys changes it
// many times a frame: the page is told at most once per frame, of the latest value, at the first
// frame that saw no new change or once the oldest untold change is `kMaxDeferMs` old; and at once
// when the editor goes (the last key is never left behind).

type Schedule = (run: () => void) => () => void;

// A hidden window draws no frames: the timer stands in for them there.
export const kFrameFallbackMs = 100;
/** The longest a change waits while changes keep coming, well inside the save queue's window. */
export const kMaxDeferMs = 200;

const nextFrame: Schedule = (run) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, kFrameFallbackMs);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

export class OncePerFrame<T> {
  private pending: { value: T; since: number } | null = null;
  private changedThisFrame = false;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly run: (value: T) => void,
    private readonly schedule: Schedule = nextFrame,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** The latest value, told with any others before it at a later frame. */
  request(value: T): void {
    this.pending = { value, since: this.pending?.since ?? this.now() };
    this.changedThisFrame = true;
    this.cancel ??= this.schedule(this.frame);
  }

  /** The pending value told now, if any. */
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    const pending = this.pending;
    this.pending = null;
    if (pending) this.run(pending.value);
  }

  private frame = (): void => {
    this.cancel = null;
    const keepsChanging = this.changedThisFrame;
    this.changedThisFrame = false;
    if (keepsChanging && this.pending && this.now() - this.pending.since < kMaxDeferMs) this.cancel = this.schedule(this.frame);
    else this.flush();
  };
}
