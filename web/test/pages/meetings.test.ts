import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

const kHarness = "/test/harness/meetings.html";

/** An answer the test gives when it chooses. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const stopResult = (sessionId: string, durationMs: number, peaks = { micPeakLevel: 0.2, systemPeakLevel: 0.2 }) => ({
  meetingSessionId: sessionId,
  micAudioPath: `/run/zarn-test/meeting-audio/${sessionId}-mic.opus`,
  systemAudioPath: `/run/zarn-test/meeting-audio/${sessionId}-system.opus`,
  durationMs,
  micStreamError: false,
  systemCaptureError: false,
  ...peaks,
});

const job = (sessionId: string, over: Record<string, unknown> = {}) => ({
  sessionId,
  state: "persisted",
  attemptCount: 0,
  createdAt: Date.UTC(2026, 11, 16, 9),
  updatedAt: Date.UTC(2026, 11, 16, 9),
  processing: false,
  workspaceId: "w1",
  title: `Meeting ${sessionId}`,
  micPath: `/run/zarn-test/meeting-audio/${sessionId}-mic.opus`,
  ...over,
});

let logs: string[];

beforeEach(() => {
  rig.core.reset();
  logs = [];
  rig.core
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("plugin:macos-permissions|check_screen_recording_permission", true)
    .answer("check_for_update_on_channel", null)
    .answer("list_meeting_jobs", [])
    .answer("pause_meeting_recording", null)
    .answer("resume_meeting_recording", null);
});
afterEach(async () => rig.closeWindows());

async function openPage(): Promise<Page> {
  const page = await rig.open("app", kHarness);
  page.on("console", (m) => logs.push(m.text()));
  await page.getByRole("button", { name: "Start meeting" }).waitFor();
  await eventually(() => rig.core.listenersOf("meeting-job-changed") === 1);
  // The page's clock moves only with the test's steps, whatever the machine's load.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  return page;
}

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]", { hasText: text });
// The toasts appear on the page's next timer turn: the clock is moved on in small steps until then.
const toastShown = (page: Page, text: string) =>
  eventually(async () => {
    await page.clock.runFor(20);
    return (await toast(page, text).count()) === 1;
  });
const elapsed = (page: Page) => page.getByTestId("meeting-elapsed").textContent();
const phase = (page: Page) => page.getByTestId("phase").textContent();

async function startMeeting(page: Page, sessionId: string): Promise<void> {
  rig.core.answer("start_meeting_recording", { sessionId });
  await page.getByRole("button", { name: "Start meeting" }).click();
  await page.getByTestId("meeting-bar").getByText("Meeting", { exact: true }).waitFor();
}

describe("meeting recording controls", () => {
  it("a start answering after 35 s shows the time-out and refuses starts until the bar shows what the back end reports", async () => {
    const page = await openPage();
    const answer = deferred();
    rig.core.answerWith("start_meeting_recording", () => answer.promise);
    await page.getByRole("button", { name: "Start meeting" }).click();
    await eventually(() => rig.core.callsOf("start_meeting_recording").length === 1);
    const config = rig.core.callsOf("start_meeting_recording")[0].args.config as Record<string, unknown>;
    expect(config).toMatchObject({ onlineModelId: "zarn-2", title: "Weekly sync", workspaceId: "w1", noteId: null });

    await page.clock.runFor(30_000);
    await toastShown(page, "Starting the meeting recording timed out. Please try again.");
    expect(JSON.parse((await page.getByTestId("last-result").textContent()) ?? "")).toEqual({
      status: "error",
      error: "Starting the meeting recording timed out. Please try again.",
    });
    // Still settling: a second start is refused and sends nothing.
    await page.getByRole("button", { name: "Start meeting" }).click();
    await toastShown(page, "Meeting recording is still starting.");
    expect(rig.core.callsOf("start_meeting_recording")).toHaveLength(1);
    expect(await page.getByTestId("meeting-bar").count()).toBe(0);

    await page.clock.runFor(5_000);
    const now = await page.evaluate(() => Date.now());
    rig.core.answer("get_meeting_recording_state", { phase: "paused", sessionId: "m-late", startedAtMs: now - 35_000, workspaceId: "w1" });
    const reads = rig.core.callsOf("get_meeting_recording_state").length;
    answer.resolve({ sessionId: "m-late" });
    await page.getByTestId("meeting-bar").getByText("Paused", { exact: true }).waitFor();
    expect(await elapsed(page)).toBe("0:35");
    expect(rig.core.callsOf("get_meeting_recording_state")).toHaveLength(reads + 1);
    expect(logs.some((l) => l.includes("[meeting-recording] start settled after timeout"))).toBe(true);
  });

  it("a stop whose result names another session keeps the phase it had", async () => {
    const page = await openPage();
    await startMeeting(page, "m1");
    await page.getByRole("button", { name: "Pause meeting recording" }).click();
    await page.getByTestId("meeting-bar").getByText("Paused", { exact: true }).waitFor();
    rig.core.answer("stop_meeting_recording", stopResult("m-other", 60_000));
    // The back end cannot be read afterwards: the phase from before the stop comes back.
    rig.core.fail("get_meeting_recording_state", "Actor not running");
    await page.getByRole("button", { name: "Stop meeting recording" }).click();
    await eventually(() => logs.some((l) => l.includes("[meeting-recording] ignored stale stop result")));
    await eventually(async () => (await phase(page)) === "PAUSED");
    expect(rig.core.callsOf("stop_meeting_recording").map((c) => c.args)).toEqual([{ expectedSessionId: "m1" }]);
    await page.getByTestId("meeting-bar").getByText("Paused", { exact: true }).waitFor();
    // The controls work again: the guard was cleared.
    await page.getByRole("button", { name: "Resume meeting recording" }).click();
    await eventually(async () => (await phase(page)) === "RECORDING");
  });

  it("paused at 60 s and resumed 30 s later, the time continues from 60 s", async () => {
    const page = await openPage();
    await startMeeting(page, "m1");
    await page.clock.runFor(60_000);
    await eventually(async () => (await elapsed(page)) === "1:00");
    await page.getByRole("button", { name: "Pause meeting recording" }).click();
    await page.getByTestId("meeting-bar").getByText("Paused", { exact: true }).waitFor();
    await page.clock.runFor(30_000);
    expect(await elapsed(page)).toBe("1:00");
    await page.getByRole("button", { name: "Resume meeting recording" }).click();
    await page.getByTestId("meeting-bar").getByText("Meeting", { exact: true }).waitFor();
    expect(await elapsed(page)).toBe("1:00");
    await page.clock.runFor(5_000);
    await eventually(async () => (await elapsed(page)) === "1:05");
  });

  it("a silent 9 s meeting warns nothing, a silent 10 s one warns for both tracks", async () => {
    const page = await openPage();
    const silent = { micPeakLevel: 0, systemPeakLevel: 0.0004 };
    await startMeeting(page, "m9");
    rig.core.answer("stop_meeting_recording", stopResult("m9", 9_000, silent));
    await page.getByRole("button", { name: "Stop meeting recording" }).click();
    await page.getByTestId("meeting-bar").getByText("Finishing meeting…").waitFor();
    await eventually(() => logs.some((l) => l.includes("[meeting-recording] stopped")));
    await page.clock.runFor(500);
    expect(await page.locator("[data-sonner-toast]").count()).toBe(0);

    await startMeeting(page, "m10");
    rig.core.answer("stop_meeting_recording", stopResult("m10", 10_000, silent));
    await page.getByRole("button", { name: "Stop meeting recording" }).click();
    await toastShown(page, "No microphone audio was detected. The system-audio track was still saved.");
    await toastShown(page, "No computer audio was detected.");
    expect(await page.locator("[data-sonner-toast]").count()).toBe(2);
  });
});

describe("meeting jobs and recovery", () => {
  it("ten job changes during one list call cause exactly one more call, and the first answer is never shown", async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    let n = 0;
    rig.core.answerWith("list_meeting_jobs", () => answers[n++]?.promise ?? [job("b")]);
    const page = await rig.open("app", kHarness, {
      // Every text the recovery button ever shows.
      init: `window.__seen = []; new MutationObserver(() => { const b = document.querySelector("[data-testid=meeting-recovery-button]"); if (b) window.__seen.push(b.textContent); }).observe(document, { subtree: true, childList: true, characterData: true });`,
    });
    await eventually(() => rig.core.callsOf("list_meeting_jobs").length === 1);
    for (let i = 0; i < 10; i++) rig.core.emit("meeting-job-changed", job("x", { updatedAt: i }));
    await new Promise((r) => setTimeout(r, 300));
    first.resolve([job("a1"), job("a2"), job("a3")]);
    await eventually(() => rig.core.callsOf("list_meeting_jobs").length === 2);
    second.resolve([job("b")]);
    await page.getByTestId("meeting-recovery-button").getByText("Finishing meeting…").waitFor();
    await new Promise((r) => setTimeout(r, 300));
    expect(rig.core.callsOf("list_meeting_jobs")).toHaveLength(2);
    const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((t) => t === "Finishing meeting…")).toBe(true);
  });

  it("export sends the title's file part and reloads; a refused retry or reveal says the audio stays", async () => {
    rig.core
      .answer("list_meeting_jobs", [job("s1", { title: "Q3 Planning / Sync!", state: "uploading", attemptCount: 1, stepError: "upload intent: HTTP 503" })])
      .answer("export_meeting_job_audio", null)
      .fail("retry_meeting_job", "Job is not retryable")
      .fail("reveal_meeting_job_audio", "xdg-open failed");
    await rig.seedStorage({
      "zarn-auth": { state: { isAuthenticated: true, user: { id: "u_ada" } }, version: 0 },
      "zarn-workspace": { state: { currentWorkspace: { id: "w1", name: "Team", type: "TEAM" }, personalWorkspaceId: "w_ada" }, version: 0 },
    });
    const page = await openPage();
    await page.getByTestId("meeting-recovery-button").getByText("Recover 1 meeting").click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.getByTestId("meeting-job-status").textContent()).toBe("Retrying");
    expect(await dialog.getByTestId("meeting-job-status").getAttribute("title")).toBe("upload intent: HTTP 503 · attempt 1 of 3");

    await dialog.getByRole("button", { name: "Retry recovery" }).click();
    await toastShown(page, "Could not retry this meeting. Your audio remains stored.");
    expect(rig.core.callsOf("retry_meeting_job").map((c) => c.args)).toEqual([{ sessionId: "s1", currentWorkspaceId: "w1" }]);
    await dialog.getByRole("button", { name: "Show in folder" }).click();
    await toastShown(page, "Could not show the audio file in the file manager");

    const lists = rig.core.callsOf("list_meeting_jobs").length;
    await dialog.getByRole("button", { name: "Export local audio" }).click();
    await toastShown(page, "Meeting audio exported to Downloads and removed from recovery");
    expect(rig.core.callsOf("export_meeting_job_audio").map((c) => c.args)).toEqual([{ sessionId: "s1", filePart: "q3-planning-sync" }]);
    expect(rig.core.callsOf("list_meeting_jobs").length).toBeGreaterThan(lists);
  });

  it("a delete answering after 12 s shows the background message first, keeps the row disabled, then the success", async () => {
    rig.core.answer("list_meeting_jobs", [job("s1", { state: "failed", attemptCount: 3, stepError: "upload intent: HTTP 400" })]);
    await rig.seedStorage({ "zarn-auth": { state: { isAuthenticated: true, user: { id: "u_ada" } }, version: 0 } });
    const page = await openPage();
    await page.getByTestId("meeting-recovery-button").getByText("Recover 1 meeting").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Meeting recovery").waitFor();
    expect(await dialog.getByTestId("meeting-job-status").textContent()).toBe("Failed");
    expect(await dialog.getByRole("button", { name: "Show in folder" }).isEnabled()).toBe(true);
    await dialog.getByRole("button", { name: "Delete local recovery" }).click();
    await dialog.getByText("Delete this local recovery?").waitFor();
    const answer = deferred();
    rig.core.answerWith("delete_meeting_job", () => answer.promise);
    await dialog.getByRole("button", { name: "Delete recovery" }).click();
    await dialog.getByRole("button", { name: "Deleting…" }).waitFor();
    await eventually(() => rig.core.callsOf("delete_meeting_job").length === 1);

    await page.clock.runFor(10_000);
    await toastShown(page, "Deleting is taking longer than expected. Finishing in the background.");
    await dialog.getByText("Meeting recovery").waitFor();
    expect(await dialog.getByRole("button", { name: "Delete local recovery" }).isDisabled()).toBe(true);
    expect(await toast(page, "Local recovery deleted").count()).toBe(0);

    await page.clock.runFor(2_000);
    rig.core.answer("list_meeting_jobs", []);
    answer.resolve(null);
    await toastShown(page, "Local recovery deleted");
    await page.getByTestId("meeting-recovery-button").waitFor({ state: "detached" });
    expect(rig.core.callsOf("delete_meeting_job").map((c) => c.args)).toEqual([{ sessionId: "s1" }]);
  });
});

describe("the main window's meeting routing and follow-ups", () => {
  const callsOf = (name: string) => rig.core.callsOf(name).length;

  it("the floating bar's pause, resume and stop requests and the call's end reach the controller in their phases only", async () => {
    const page = await openPage();
    await startMeeting(page, "m1");
    rig.core.emit("meeting-resume-requested", {});
    rig.core.emit("meeting-pause-requested", {});
    await eventually(async () => (await phase(page)) === "PAUSED");
    rig.core.emit("meeting-pause-requested", {});
    rig.core.emit("meeting-resume-requested", {});
    await eventually(async () => (await phase(page)) === "RECORDING");
    expect([callsOf("pause_meeting_recording"), callsOf("resume_meeting_recording")]).toEqual([1, 1]);
    rig.core.emit("meeting-pause-requested", {});
    await eventually(async () => (await phase(page)) === "PAUSED");
    // The call ends during the pause: the recording stops.
    rig.core.answer("stop_meeting_recording", stopResult("m1", 60_000));
    rig.core.emit("meeting-ended", { appName: "Zoom", bundleId: "us.zoom.xos", endedAt: Date.now() });
    await eventually(() => callsOf("stop_meeting_recording") === 1);
    expect(rig.core.callsOf("stop_meeting_recording")[0].args).toEqual({ expectedSessionId: "m1" });
    await eventually(async () => (await phase(page)) === "PROCESSING");
    rig.core.emit("meeting-stop-requested", {});
    await page.clock.runFor(100);
    expect(callsOf("stop_meeting_recording")).toBe(1);
  });

  it("a detection's start starts a meeting when idle; a malformed one is logged and dropped", async () => {
    const page = await openPage();
    rig.core.emit("meeting-detection-start", { appName: 3 });
    await eventually(() => logs.some((l) => l.includes("[meeting-events] invalid meeting-detection-start payload")));
    rig.core.answer("start_meeting_recording", { sessionId: "m1" });
    rig.core.emit("meeting-detection-start", { appName: "Zoom", bundleId: "us.zoom.xos", detectedAt: Date.now() });
    await eventually(async () => (await phase(page)) === "RECORDING");
    rig.core.emit("meeting-detection-start", { appName: "Zoom", bundleId: "us.zoom.xos" });
    await page.clock.runFor(100);
    expect(callsOf("start_meeting_recording")).toBe(1);
  });

  it("a meeting stopped without a note is processing while its job works, then idle, and its note opens", async () => {
    const page = await openPage();
    await startMeeting(page, "m1");
    rig.core.answer("list_meeting_jobs", [job("m1", { state: "uploading" })]);
    rig.core.answer("stop_meeting_recording", stopResult("m1", 60_000));
    await page.getByRole("button", { name: "Stop meeting recording" }).click();
    await eventually(async () => (await phase(page)) === "PROCESSING");
    const lists = callsOf("list_meeting_jobs");
    rig.core.emit("meeting-job-changed", job("m1", { state: "uploading" }));
    await eventually(() => callsOf("list_meeting_jobs") === lists + 1);
    await page.clock.runFor(100);
    expect(await phase(page)).toBe("PROCESSING");
    const now = await page.evaluate(() => Date.now());
    const done = job("m1", { state: "complete", noteId: "n1", workspaceId: "w1", transcriptionId: "t1", updatedAt: now });
    rig.core.answer("list_meeting_jobs", [done]);
    rig.core.emit("meeting-job-changed", done);
    await page.getByRole("heading", { name: "Note n1" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/w1/notes/n1");
  });

  it("the processing window closes two minutes after the stop when the job never reports", async () => {
    const page = await openPage();
    await startMeeting(page, "m1");
    rig.core.answer("list_meeting_jobs", [job("m1", { state: "persisted" })]);
    rig.core.answer("stop_meeting_recording", stopResult("m1", 60_000));
    await page.getByRole("button", { name: "Stop meeting recording" }).click();
    await eventually(async () => (await phase(page)) === "PROCESSING");
    await page.clock.runFor(119_000);
    expect(await phase(page)).toBe("PROCESSING");
    await page.clock.runFor(1_000);
    await eventually(async () => (await phase(page)) === "IDLE");
  });
});
