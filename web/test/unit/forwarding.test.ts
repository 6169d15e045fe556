import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createForwarder, installRendererErrorForwarding } from "../../src/bootstrap/forwarding";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

describe("the forwarding's rate limit", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("passes 20 texts a minute and announces the dropped ones before the next", () => {
    const sent: string[] = [];
    const forward = createForwarder((t) => sent.push(t), () => Date.now());
    for (let i = 0; i < 25; i++) forward(`e${i}`);
    expect(sent).toHaveLength(20);
    vi.advanceTimersByTime(59_999);
    forward("still throttled");
    expect(sent).toHaveLength(20);
    vi.advanceTimersByTime(1);
    forward("after the minute");
    expect(sent.slice(20)).toEqual(["…throttled 6 further errors", "after the minute"]);
  });

  it("starts a quiet new window without a throttling line", () => {
    const sent: string[] = [];
    const forward = createForwarder((t) => sent.push(t), () => Date.now());
    forward("a");
    vi.advanceTimersByTime(60_000);
    forward("b");
    expect(sent).toEqual(["a", "b"]);
  });

  it("cuts a long text to its first 1000 characters", () => {
    const sent: string[] = [];
    createForwarder((t) => sent.push(t))("x".repeat(5000));
    expect(sent[0]).toHaveLength(1000);
  });

  it("does not forward while a forwarding is in progress, and survives a throwing send", () => {
    const sent: string[] = [];
    const forward: (t: string) => void = createForwarder((t) => {
      sent.push(t);
      forward(`nested ${t}`);
      throw new Error("send failed");
    });
    forward("first");
    forward("second");
    expect(sent).toEqual(["first", "second"]);
  });
});

describe("the installed forwarding", () => {
  let shell: FakeShell;
  const listeners = new Map<string, (e: unknown) => void>();
  const fakeWindow = () => {
    const w = {
      console: { error: vi.fn() },
      addEventListener: (type: string, fn: (e: unknown) => void) => listeners.set(type, fn),
    };
    return w as unknown as Window & { console: { error: (...args: unknown[]) => void } };
  };
  beforeEach(() => {
    shell = installFakeShell("app");
    listeners.clear();
  });
  afterEach(() => shell.uninstall());

  const forwarded = () =>
    shell.core.callsOf("log_from_frontend").map((c) => [c.args.module, c.args.message] as const);

  it("forwards console errors, window errors and rejections under the window's error module, once per page", async () => {
    const w = fakeWindow();
    installRendererErrorForwarding("main", w);
    installRendererErrorForwarding("main", w);
    w.console.error("boom", { n: 1 }, null);
    const err = new TypeError("bad");
    err.stack = "TypeError: bad\n    at f (x.js:1:2)\n    at g (x.js:3:4)";
    listeners.get("error")!({ defaultPrevented: false, error: err, message: "ignored" });
    listeners.get("error")!({ defaultPrevented: true, error: err, message: "handled" });
    listeners.get("unhandledrejection")!({ defaultPrevented: false, reason: "nope" });
    listeners.get("unhandledrejection")!({ defaultPrevented: true, reason: "handled" });
    await Promise.resolve();
    expect(forwarded()).toEqual([
      ["main:error", 'boom {"n":1} null'],
      ["main:error", "TypeError: bad at f (x.js:1:2)"],
      ["main:error", "Unhandled rejection: nope"],
    ]);
  });

  it("calls the console's own method first", () => {
    const w = fakeWindow();
    const own = w.console.error;
    installRendererErrorForwarding("overlay", w);
    w.console.error("x");
    expect(own).toHaveBeenCalledWith("x");
  });
});
