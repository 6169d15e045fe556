import { describe, expect, it } from "vitest";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const { createMeetingRecordingStore } = await import("../../src/meetings/meeting-store");
const { followJobList, kPendingNavigationMs, kRecentTranscriptionMs } = await import("../../src/meetings/meeting-follow-ups");
const { desktopInstanceId, kInstanceIdKey, sessionIdOf } = await import("../../src/recording/remote-dictation");
type Job = import("../../src/meetings/meeting-rules").Job;

const kT0 = Date.UTC(2026, 11, 16, 9);
const job = (sessionId: string, state: string, over: Partial<Job> = {}): Job => ({
  sessionId,
  state,
  attemptCount: 0,
  createdAt: kT0,
  updatedAt: kT0,
  processing: false,
  ...over,
});
const list = (...jobs: Job[]) => ({ jobs, bySession: Object.fromEntries(jobs.map((j) => [j.sessionId, j])) });

/** A store that has just stopped session "m1" without a note, on the page "/w1/home". */
function stopped() {
  const store = createMeetingRecordingStore(() => kT0);
  store.getState().setPhase("PROCESSING");
  store.getState().beginProcessingWindow("m1");
  store.getState().setPendingNavigation("m1", "/w1/home");
  return store;
}

describe("the job list after a stop", () => {
  it.each([
    ["still persisted", "persisted", "PROCESSING"],
    ["transcribing", "transcribing", "PROCESSING"],
    ["waiting for a workspace", "waiting_workspace", "IDLE"],
    ["failed", "failed", "IDLE"],
    ["complete", "complete", "IDLE"],
  ])("a job %s leaves the phase %s", (_name, state, phase) => {
    const store = stopped();
    followJobList(list(job("m1", state)), store, { now: kT0 + 1000, pathname: "/w1/home", navigate: () => {} });
    expect(store.getState().phase).toBe(phase);
    expect(store.getState().processingSessionId).toBe(phase === "IDLE" ? null : "m1");
  });

  it("a new meeting running meanwhile keeps its phase when the old window closes", () => {
    const store = stopped();
    store.getState().setActiveSessionId("m2");
    followJobList(list(job("m1", "complete")), store, { now: kT0, pathname: "/w1/home", navigate: () => {} });
    expect(store.getState().phase).toBe("PROCESSING");
    expect(store.getState().processingSessionId).toBeNull();
  });

  // The note of a meeting stopped without one opens once its job completes.
  it.each([
    ["on the page it was stopped on", "/w1/home", kT0 + 60_000, "/w1/notes/n1"],
    ["after the user moved on", "/w1/settings", kT0 + 60_000, null],
    ["two minutes later", "/w1/home", kT0 + kPendingNavigationMs, null],
  ])("complete %s: opens %s", (_name, pathname, now, opened) => {
    const store = stopped();
    const navigations: string[] = [];
    const done = job("m1", "complete", { noteId: "n1", workspaceId: "w1", transcriptionId: "t1", updatedAt: now });
    followJobList(list(done), store, { now, pathname, navigate: (to) => navigations.push(to) });
    expect(navigations).toEqual(opened ? [opened] : []);
    expect(store.getState().pendingNavigationSessionId).toBeNull();
  });

  it("a pending note waits while the job works and when it completes without a note", () => {
    const store = stopped();
    const navigations: string[] = [];
    const ctx = { now: kT0 + 1000, pathname: "/w1/home", navigate: (to: string) => navigations.push(to) };
    followJobList(list(job("m1", "uploading")), store, ctx);
    followJobList(list(job("m1", "complete", { workspaceId: "w1" })), store, ctx);
    expect(navigations).toEqual([]);
    expect(store.getState().pendingNavigationSessionId).toBe("m1");
  });

  it("keeps the last transcription of recent completed jobs with a note, once per change", () => {
    const store = createMeetingRecordingStore(() => kT0);
    const seen: unknown[] = [];
    store.subscribe((s, before) => s.lastTranscription !== before.lastTranscription && seen.push(s.lastTranscription));
    const ctx = { now: kT0 + kRecentTranscriptionMs, pathname: "/", navigate: () => {} };
    const jobs = list(
      job("old", "complete", { noteId: "n0", transcriptionId: "t0", updatedAt: kT0 - 1 }),
      job("a", "complete", { noteId: "n1", transcriptionId: "t1" }),
      job("b", "complete", { transcriptionId: "t2" }),
      job("c", "transcribing", { noteId: "n3", transcriptionId: "t3" }),
    );
    followJobList(jobs, store, ctx);
    followJobList(jobs, store, ctx);
    expect(seen).toEqual([{ noteId: "n1", sessionId: "a", transcriptionId: "t1" }]);
    expect(Object.keys(store.getState().lastTranscriptionsBySessionId)).toEqual(["a"]);
  });
});

describe("the remote dictation instance id", () => {
  const storage = (value: string | null) => {
    const items = new Map<string, string>(value === null ? [] : [[kInstanceIdKey, value]]);
    return { items, getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  };
  it.each([
    ["a stored id, trimmed", "  desk-1 ", "desk-1"],
    ["none stored", null, "new-id"],
    ["a blank one", "   ", "new-id"],
  ])("%s", (_name, stored, id) => {
    const s = storage(stored);
    expect(desktopInstanceId(s, () => "new-id")).toBe(id);
    if (id === "new-id") expect(s.items.get(kInstanceIdKey)).toBe("new-id");
  });

  it.each([
    [{ _id: "rs1", status: "active" }, "rs1"],
    [{ id: "rs2" }, "rs2"],
    [{ _id: " " }, null],
    [null, null],
    [undefined, null],
    ["rs3", null],
  ])("the session of %j is %s", (answer, id) => expect(sessionIdOf(answer)).toBe(id));
});
