import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backendListeners, type BackendEvents } from "../../src/bindings/events.generated";
import { emit, emitTo, listen, listenSafely } from "../../src/client/events";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell("main");
});
afterEach(() => shell.uninstall());

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("events", () => {
  it("registers for any target and hears an event addressed to another label", async () => {
    const heard: unknown[] = [];
    await listen("recording-state", (e) => heard.push(e.payload));
    expect(shell.core.callsOf("plugin:event|listen")[0].args).toMatchObject({ event: "recording-state", target: { kind: "Any" } });
    await emitTo("app", "recording-state", true);
    await emit("recording-state", false);
    expect(shell.core.callsOf("plugin:event|emit_to")[0].args).toEqual({
      target: { kind: "AnyLabel", label: "app" },
      event: "recording-state",
      payload: true,
    });
    expect(heard).toEqual([true, false]);
  });

  it("does not replay an event emitted before the listener registered", async () => {
    await emit("deep-link", "zarn://early");
    const heard: unknown[] = [];
    await listen("deep-link", (e) => heard.push(e.payload));
    await emit("deep-link", "zarn://late");
    expect(heard).toEqual(["zarn://late"]);
  });

  it("stops hearing once unlistened", async () => {
    const heard: unknown[] = [];
    const unlisten = await listen("audio-level", (e) => heard.push(e.payload));
    await unlisten();
    await emit("audio-level", { level: 0.5 });
    expect(heard).toEqual([]);
    expect(shell.core.listenersOf("audio-level")).toBe(0);
  });

  it("rejects an emit the shell refuses", async () => {
    shell.core.fail("plugin:event|emit", "invalid event name");
    await expect(emit("onboarding-closed", {})).rejects.toBe("invalid event name");
  });
});

describe("listenSafely", () => {
  it("returns its disposer at once and removes the listener once however often it is called", async () => {
    shell.core.answerWith("plugin:event|listen", () => 7, 20);
    const log = vi.fn();
    const dispose = listenSafely("edit-session", () => {}, log);
    dispose();
    dispose();
    await new Promise((r) => setTimeout(r, 40));
    expect(shell.core.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "edit-session", eventId: 7 }]);
    expect(log).not.toHaveBeenCalled();
  });

  it("reports a failed registration only when the disposer runs", async () => {
    shell.core.fail("plugin:event|listen", "invalid listen arguments");
    const log = vi.fn();
    const dispose = listenSafely("meeting-ended", () => {}, log);
    await settle();
    expect(log).not.toHaveBeenCalled();
    dispose();
    await settle();
    expect(log).toHaveBeenCalledWith("failed to register listener for meeting-ended", "invalid listen arguments");
  });

  it.each([
    ["a listener already gone", "no such handlerId 4", false],
    ["listeners already cleared", "listeners for this window were removed", false],
    ["any other failure", "the shell is gone", true],
  ])("on a removal failure from %s logs %s", async (_name, text, logged) => {
    shell.core.fail("plugin:event|unlisten", text);
    const log = vi.fn();
    listenSafely("paste-outcome", () => {}, log)();
    await settle();
    await settle();
    if (logged) expect(log).toHaveBeenCalledWith("failed to remove listener for paste-outcome", text);
    else expect(log).not.toHaveBeenCalled();
  });
});

describe("the generated back-end listeners", () => {
  it("register for their own event name and hand over the payload as the back end sends it", async () => {
    const heard: unknown[] = [];
    const unlisten = await backendListeners.pasteOutcome.listen((e) => heard.push(e.payload.outcome));
    const sent: BackendEvents["paste-outcome"] = { requestId: "paste-1", outcome: "applied", autoPaste: true, textLength: 3, targetApp: null };
    await emit("paste-outcome", sent);
    await unlisten();
    expect(heard).toEqual(["applied"]);
    expect(shell.core.callsOf("plugin:event|listen")[0].args).toMatchObject({ event: "paste-outcome", target: { kind: "Any" } });

    const log = vi.fn();
    backendListeners.logLog.listenSafely(() => {}, log)();
    await settle();
    await settle();
    expect(shell.core.callsOf("plugin:event|unlisten").map((c) => (c.args as { event: string }).event)).toEqual(["paste-outcome", "log://log"]);
    expect(log).not.toHaveBeenCalled();
  });

  it("type the paste verdict in the back end's spelling", () => {
    // @ts-expect-error: the back end sends "applied", never "Applied".
    const wrong: BackendEvents["paste-outcome"]["outcome"] = "Applied";
    const right: BackendEvents["paste-outcome"]["outcome"][] = ["applied", "confident_failure", "ambiguous", "hidden_text_target"];
    expect(right).not.toContain(wrong);
  });
});
