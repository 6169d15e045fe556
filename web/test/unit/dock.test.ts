// The dock's rules away from the page: the sign-in code's countdown and its one-creation-at-a-time
// session on a hand-driven clock, the avatar initials, and the assistant links.

import { describe, expect, it } from "vitest";
import { claudeCodeCommand, cursorInstallLink, mcpEndpoint, vsCodeInstallLink } from "../../src/dock/assistant";
import { formatCountdown, handoffCodeOf, handoffLink, HandoffSession, type HandoffView } from "../../src/dock/handoff";
import { initialsOf, isCurrentPath, workspaceInitial } from "../../src/dock/identity";

/** A clock and timers that move only when told; each timer fires `late` ms after it is due, as real ones do. */
class ManualTime {
  now = 0;
  late = 0;
  private timers = new Map<number, { at: number; fn: () => void }>();
  private next = 1;
  setTimer = (fn: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.now + ms + this.late, fn });
    return id;
  };
  clearTimer = (id: unknown) => void this.timers.delete(id as number);
  advanceTo(t: number) {
    for (;;) {
      const due = [...this.timers].filter(([, x]) => x.at <= t).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = t;
  }
}

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<unknown>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function session(connected = true) {
  const time = new ManualTime();
  const pending: ReturnType<typeof deferred>[] = [];
  const views: HandoffView[] = [];
  const failures: Array<{ error: unknown; webSocketConnected: boolean }> = [];
  const s = new HandoffSession({
    create: () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    },
    now: () => time.now,
    setTimer: time.setTimer,
    clearTimer: time.clearTimer,
    connected: () => connected,
    logFailure: (error, webSocketConnected) => failures.push({ error, webSocketConnected }),
    show: (v) => views.push(v),
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { s, time, pending, views, failures, settle };
}

describe("the sign-in code", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1:00"],
    [65, "1:05"],
    [110, "1:50"],
  ])("shows %i seconds as %s", (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });

  it.each([
    ["its own lifetime", { token: "t", ttlMs: 30_000 }, 1_030_000],
    ["the default without a lifetime", { token: "t" }, 1_110_000],
    ["the default for a zero lifetime", { token: "t", ttlMs: 0 }, 1_110_000],
    ["the default for a negative lifetime", { token: "t", ttlMs: -5 }, 1_110_000],
  ])("is timed from its receipt with %s", (_name, answer, expiresAtClient) => {
    expect(handoffCodeOf(answer, 1_000_000)).toEqual({ token: "t", expiresAtClient });
  });

  it("is refused without a token, and its link escapes the token", () => {
    expect(handoffCodeOf({ ttlMs: 1000 }, 0)).toBeNull();
    expect(handoffCodeOf(null, 0)).toBeNull();
    expect(handoffLink("a+b/c=")).toBe("zarn://auth?token=a%2Bb%2Fc%3D");
  });
});

describe("the hand-off session", () => {
  it("expires when the count reaches zero and not a second early, though every timer fires late", async () => {
    const { s, time, pending, settle } = session();
    time.late = 5;
    s.start();
    time.advanceTo(250);
    pending[0].resolve({ token: "t1", ttlMs: 3000 });
    await settle();
    expect(s.current()).toMatchObject({ phase: "ready", secondsLeft: 3 });
    time.advanceTo(1255);
    expect(s.current()).toMatchObject({ phase: "ready", secondsLeft: 2 });
    time.advanceTo(3249);
    expect(s.current()).toMatchObject({ phase: "ready", secondsLeft: 1 });
    time.advanceTo(3255);
    expect(s.current()).toEqual({ phase: "expired" });
  });

  it("drops an answer for an older creation and one that comes after the dialog closed", async () => {
    const { s, pending, views, settle } = session();
    s.start();
    s.close();
    s.start();
    pending[0].resolve({ token: "old", ttlMs: 60_000 });
    await settle();
    expect(s.current()).toEqual({ phase: "creating" });
    pending[1].resolve({ token: "new", ttlMs: 60_000 });
    await settle();
    expect(s.current()).toMatchObject({ phase: "ready", code: { token: "new" } });
    expect(views.some((v) => v.phase === "ready" && v.code.token === "old")).toBe(false);

    s.close();
    pending.length = 0;
    s.start();
    s.close();
    pending[0].resolve({ token: "late", ttlMs: 60_000 });
    await settle();
    expect(s.current()).toEqual({ phase: "idle" });
  });

  it("stops the countdown on close, so a closed dialog never turns to expired", async () => {
    const { s, time, pending, settle } = session();
    s.start();
    pending[0].resolve({ token: "t", ttlMs: 2000 });
    await settle();
    s.close();
    time.advanceTo(10_000);
    expect(s.current()).toEqual({ phase: "idle" });
  });

  it.each([true, false])("gives up after 12 seconds and says whether the connection was up (%s)", async (connected) => {
    const { s, time, failures, settle } = session(connected);
    s.start();
    time.advanceTo(11_999);
    await settle();
    expect(s.current()).toEqual({ phase: "creating" });
    time.advanceTo(12_000);
    await settle();
    expect(s.current()).toEqual({ phase: "failed", connected });
    expect(failures).toEqual([{ error: new Error("handoff-create-timeout"), webSocketConnected: connected }]);
  });

  it("shows a failed creation and starts afresh on the next try", async () => {
    const { s, pending, settle } = session();
    s.start();
    pending[0].reject(new Error("Server Error"));
    await settle();
    expect(s.current()).toEqual({ phase: "failed", connected: true });
    s.start();
    pending[1].resolve({ token: "t2", ttlMs: 5000 });
    await settle();
    expect(s.current()).toMatchObject({ phase: "ready", code: { token: "t2" } });
  });
});

describe("the dock's names and links", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada king lovelace", "AL"],
    ["Bob", "B"],
    ["  émile  zola ", "ÉZ"],
    ["", ""],
  ])("gives %j the initials %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it("marks a link current on its path and below it, not on a longer name", () => {
    expect(workspaceInitial("analytical engines")).toBe("A");
    expect(isCurrentPath("/w/notes", "/w/notes")).toBe(true);
    expect(isCurrentPath("/w/notes/n1", "/w/notes")).toBe(true);
    expect(isCurrentPath("/w/notesx", "/w/notes")).toBe(false);
  });

  it("hands the endpoint to each assistant in its own form", () => {
    const endpoint = mcpEndpoint("https://app.zarn.test");
    expect(endpoint).toBe("https://app.zarn.test/mcp");
    const cursor = new URL(cursorInstallLink(endpoint));
    expect(cursor.protocol).toBe("cursor:");
    expect(cursor.searchParams.get("name")).toBe("zarn");
    expect(JSON.parse(atob(cursor.searchParams.get("config")!))).toEqual({ url: endpoint });
    const vscode = vsCodeInstallLink(endpoint);
    expect(vscode.startsWith("vscode:mcp/install?")).toBe(true);
    expect(JSON.parse(decodeURIComponent(vscode.slice("vscode:mcp/install?".length)))).toEqual({ name: "zarn", type: "http", url: endpoint });
    expect(claudeCodeCommand(endpoint)).toBe("claude mcp add --transport http zarn https://app.zarn.test/mcp");
  });
});
