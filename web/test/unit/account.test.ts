import { describe, expect, it } from "vitest";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const { kMintAfterFailureMs, kMintAfterSuccessMs, MintSchedule } = await import("../../src/auth/mint-schedule");
const { librarySignedOut, normaliseCurrentUser } = await import("../../src/auth/account-sync");
const { chooseWorkspace, normaliseWorkspace } = await import("../../src/stores/account");
const { useModalStore } = await import("../../src/stores/modal");

// Timers by hand: each set is kept until the test fires it.
function manualTimers() {
  const pending: Array<{ fn: () => void; ms: number; id: number }> = [];
  let next = 1;
  return {
    pending,
    set: (fn: () => void, ms: number) => {
      const id = next++;
      pending.push({ fn, ms, id });
      return id;
    },
    clear: (id: unknown) => {
      const i = pending.findIndex((p) => p.id === id);
      if (i >= 0) pending.splice(i, 1);
    },
    fire: () => pending.shift()?.fn(),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the worker-token schedule", () => {
  it("mints at once, again 12 hours after a success and 60 seconds after a failure", async () => {
    const timers = manualTimers();
    const outcomes = [true, false, true];
    let calls = 0;
    const schedule = new MintSchedule(async () => outcomes[calls++] ?? true, timers);
    schedule.start();
    expect(calls).toBe(1);
    await settle();
    expect(timers.pending.map((p) => p.ms)).toEqual([kMintAfterSuccessMs]);
    timers.fire();
    expect(calls).toBe(2);
    await settle();
    expect(timers.pending.map((p) => p.ms)).toEqual([kMintAfterFailureMs]);
    expect([kMintAfterSuccessMs, kMintAfterFailureMs]).toEqual([12 * 3600_000, 60_000]);
    schedule.stop();
    expect(timers.pending).toEqual([]);
  });

  it("never runs two mints at once: demands while one runs are dropped, a demand while waiting runs now", async () => {
    const timers = manualTimers();
    let release: (ok: boolean) => void = () => {};
    let calls = 0;
    const schedule = new MintSchedule(() => {
      calls++;
      return new Promise<boolean>((r) => (release = r));
    }, timers);
    schedule.start();
    schedule.demand();
    schedule.demand();
    expect(calls).toBe(1);
    release(true);
    await settle();
    schedule.demand();
    expect(calls).toBe(2);
    // The waiting timer went with the demand: one timer at most.
    expect(timers.pending).toEqual([]);
    release(true);
    await settle();
    expect(timers.pending).toHaveLength(1);
  });

  it("a mint that ends after a stop or a restart schedules nothing of its own", async () => {
    const timers = manualTimers();
    const releases: Array<(ok: boolean) => void> = [];
    const schedule = new MintSchedule(() => new Promise<boolean>((r) => releases.push(r)), timers);
    schedule.start();
    schedule.start();
    releases[0](true);
    await settle();
    expect(timers.pending).toEqual([]);
    releases[1](false);
    await settle();
    expect(timers.pending.map((p) => p.ms)).toEqual([kMintAfterFailureMs]);
    schedule.stop();
    schedule.demand();
    expect(releases).toHaveLength(2);
  });
});

describe("a library sign-out", () => {
  it.each([
    ["of a signed-in account online", true, true, false, { logout: true, expired: true }],
    ["of a signed-in account offline", true, false, false, { logout: true, expired: false }],
    ["the user asked for", true, true, true, { logout: true, expired: false }],
    ["with nobody signed in", false, true, false, { logout: false, expired: false }],
  ])("%s", (_n, signedIn, online, requested, outcome) => {
    expect(librarySignedOut(signedIn, online, requested)).toEqual(outcome);
  });
});

describe("the account's records", () => {
  const ws = (id: string, type: string) => normaliseWorkspace({ id, name: id, type });
  it.each([
    ["the stored current one", [ws("t", "TEAM"), ws("p", "PERSONAL")], "t", "t"],
    ["the personal one when the stored one is gone", [ws("t", "TEAM"), ws("p", "PERSONAL")], "gone", "p"],
    ["the first without a personal one", [ws("t1", "TEAM"), ws("t2", "TEAM")], null, "t1"],
    ["none of an empty list", [], "t", undefined],
  ])("chooses %s", (_n, list, current, chosen) => {
    expect(chooseWorkspace(list, current)?.id).toBe(chosen);
  });

  it("names a user without a name by the e-mail's local part and reads unknown fields as the Part's defaults", () => {
    const answer = normaliseCurrentUser({
      user: { id: "u", name: " ", email: "grace@example.test", profileType: "pilot", workspaceId: null, createdAt: 1767225600000 },
      workspaces: [{ id: "w", name: "W", type: "ODD", owner: { id: "u" } }, 7],
    });
    expect(answer?.user).toMatchObject({ name: "grace", profileType: null, lowercaseMode: false, createdAt: "2026-01-01T00:00:00.000Z" });
    expect(answer?.user).not.toHaveProperty("workspaceId");
    expect(answer?.workspaces).toEqual([{ id: "w", name: "W", type: "PERSONAL", owner: { id: "u", name: "", email: "", avatarUrl: null }, _count: { members: 0 } }]);
    expect(normaliseCurrentUser(null)).toBeNull();
    expect(normaliseCurrentUser({ workspaces: [] })).toBeNull();
  });
});

describe("the modal registry", () => {
  it("keeps the open dialogs in opening order, each once, and ignores closing one that is not open", () => {
    const m = useModalStore.getState();
    m.openModal("CREATE_WORKSPACE", { a: 1 });
    m.openModal("APP_UPDATE", { updateInfo: { version: "2" } });
    m.openModal("CREATE_WORKSPACE", { a: 2 });
    expect(useModalStore.getState().openModals).toEqual(["CREATE_WORKSPACE", "APP_UPDATE"]);
    expect(useModalStore.getState().getModalPayload("CREATE_WORKSPACE")).toEqual({ a: 2 });
    m.closeModal("SEND_FEEDBACK");
    m.closeModal("CREATE_WORKSPACE");
    expect(useModalStore.getState().openModals).toEqual(["APP_UPDATE"]);
    expect(useModalStore.getState().getModalPayload("CREATE_WORKSPACE")).toBeUndefined();
  });
});
