// What the editor tells its page on a change reads the whole note, and a burst of keys changes it
// many times a frame: the page is told once per frame, of the latest value, and at once when the
// editor goes (the last key is never left behind).

type Schedule = (run: () => void) => () => void;

// A hidden window draws no frames: the timer stands in for them there.
export const kFrameFallbackMs = 100;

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
  private pending: { value: T } | null = null;
  private cancel: (() => void) | null = null;

  constructor(
    private readonly run: (value: T) => void,
    private readonly schedule: Schedule = nextFrame,
  ) {}

  /** The latest value, handled at the next frame with any others before it. */
  request(value: T): void {
    this.pending = { value };
    this.cancel ??= this.schedule(() => {
      this.cancel = null;
      this.flush();
    });
  }

  /** The pending value handled now, if any. */
  flush(): void {
    this.cancel?.();
    this.cancel = null;
    const pending = this.pending;
    this.pending = null;
    if (pending) this.run(pending.value);
  }
}
