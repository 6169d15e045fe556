import { afterEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const { makeUpdateCheck } = await import("../../src/pages/settings/updates");

type Answer = { status: "ok"; data: unknown } | { status: "error"; error: string };

function rig(answer: () => Promise<Answer>) {
  const shown: string[] = [];
  const modals: unknown[] = [];
  let downloads = 0;
  const note = (kind: string) => (title: string) => void shown.push(`${kind}:${title}`);
  const check = makeUpdateCheck({
    check: answer as never,
    download: () => {
      downloads++;
      return Promise.resolve({ status: "ok", data: null });
    },
    openModal: (d) => modals.push(d),
    toast: { info: note("info"), success: note("success"), error: note("error") } as never,
    timeoutMs: 50,
  });
  return { check, shown, modals, downloads: () => downloads };
}

const update = (fields: Record<string, unknown>) => ({ available: true, currentVersion: "1.0.0", latestVersion: "1.1.0", body: "Notes", required: false, ...fields });

afterEach(() => vi.useRealTimers());

describe("the settings page's update check", () => {
  it.each([
    ["no update", { status: "ok", data: null }, ["info:Checking for updates...", "success:You're up to date"]],
    ["an answer saying none is available", { status: "ok", data: update({ available: false }) }, ["info:Checking for updates...", "success:You're up to date"]],
    ["an update without a version", { status: "ok", data: update({ latestVersion: "" }) }, ["info:Checking for updates...", "error:Update check failed - invalid response"]],
    ["an error answer", { status: "error", error: "feed unreachable" }, ["info:Checking for updates...", "error:Update check failed"]],
  ] as const)("reports %s with its toast and opens nothing", async (_name, answer, toasts) => {
    const r = rig(() => Promise.resolve(answer as Answer));
    await r.check();
    expect(r.shown).toEqual(toasts);
    expect(r.modals).toEqual([]);
    expect(r.downloads()).toBe(0);
  });

  it("downloads an update in the background and opens the update dialog with its notes", async () => {
    const r = rig(() => Promise.resolve({ status: "ok", data: update({ required: true }) }));
    await r.check();
    expect(r.downloads()).toBe(1);
    expect(r.modals).toEqual([{ body: "Notes", required: true, version: "1.1.0" }]);
  });

  it("gives up on a check that never answers and ignores a second press while one runs", async () => {
    let calls = 0;
    const r = rig(() => {
      calls++;
      return new Promise<Answer>(() => undefined);
    });
    const first = r.check();
    await r.check();
    await first;
    expect(calls).toBe(1);
    expect(r.shown).toEqual(["info:Checking for updates...", "error:Update check failed"]);
    // Once it has ended, a press checks again.
    void r.check();
    expect(calls).toBe(2);
  });
});
