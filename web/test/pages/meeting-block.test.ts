// A note's meeting block on the note page in Chromium: the note harness's fake services and
// meeting transcriptions, the fake bridge for the recording commands and the job list, and the
// page's clock moved by the test.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());
afterEach(async () => {
  expect(rig.pageErrors).toEqual([]);
  await rig.closeWindows();
});

let jobs: unknown[];
beforeEach(() => {
  rig.core.reset();
  jobs = [];
  rig.core
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("plugin:macos-permissions|check_screen_recording_permission", true)
    .answer("check_for_update_on_channel", null)
    .answerWith("list_meeting_jobs", () => jobs)
    .answer("pause_meeting_recording", null)
    .answer("resume_meeting_recording", null);
});

const h = <T>(page: Page, fn: string, ...args: unknown[]) =>
  page.evaluate(([f, a]) => (new Function("h", "a", `return (${f})(h, ...a)`) as (h: unknown, a: unknown[]) => unknown)((window as unknown as { __harness: unknown }).__harness, a as unknown[]), [fn, args] as const) as Promise<T>;

const title = (text: string) => ({ type: "title", children: [{ text }] });
const p = (text: string) => ({ type: "p", children: [{ text }] });
const meetingBlock = (over: Record<string, unknown> = {}) => ({ type: "meetingNotes", blockId: "b1", status: "idle", title: "Standup", children: [{ text: "" }], ...over });
const job = (state: string, over: Record<string, unknown> = {}) => ({
  sessionId: "s1",
  state,
  attemptCount: 0,
  createdAt: 0,
  updatedAt: 0,
  processing: false,
  noteId: "n1",
  workspaceId: "w1",
  ...over,
});
const stopResult = { meetingSessionId: "s1", micAudioPath: "/tmp/s1-mic.opus", systemAudioPath: "/tmp/s1-system.opus", durationMs: 65_000, micStreamError: false, systemCaptureError: false, micPeakLevel: 0.2, systemPeakLevel: 0.2 };

const block = (page: Page) => page.getByTestId("meeting-block");
const shown = (page: Page) => block(page).getAttribute("data-status");
const savedBlock = (page: Page) => h<Record<string, unknown> | undefined>(page, "(h) => JSON.parse(h.cached('n1')?.content_json ?? '[]').find((b) => b.type === 'meetingNotes')");

const savedTypes = (page: Page) => h<string[]>(page, "(h) => JSON.parse(h.cached('n1')?.content_json ?? '[]').map((b) => b.type)");

/** The note page of note n1 with this content, on the page clock: it moves only with the test's steps. */
async function notePage(content: unknown[], setup = "() => {}", ...args: unknown[]): Promise<Page> {
  const page = await rig.open("app", "/test/harness/note.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  // The clock belongs to the browser context: the first test installs it, later pages find it.
  await page.clock.install().catch(() => {});
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await h(page, "(h, c) => h.setServer({ title: 'Sync', contentJson: c })", content);
  await h(page, setup, ...args);
  await h(page, "(h) => h.mountPage('n1')");
  await until(page, async () => (await block(page).count()) === 1 && rig.core.listenersOf("meeting-job-changed") === 1);
  return page;
}

/** Moves the page clock in small steps until the condition holds. */
const until = (page: Page, check: () => Promise<boolean>, stepMs = 50) =>
  eventually(async () => {
    await page.clock.runFor(stepMs);
    return check();
  });

async function startFromBlock(page: Page): Promise<void> {
  rig.core.answer("start_meeting_recording", { sessionId: "s1" });
  await block(page).getByRole("button", { name: "Start transcribing" }).click();
  await until(page, async () => (await shown(page)) === "recording");
}

/** The job list changes on the back end, which tells the windows. */
function jobChanged(...next: unknown[]): void {
  jobs = next;
  rig.core.emit("meeting-job-changed", next[0] ?? null);
}

describe("the meeting block", () => {
  it("follows the bridge from recording to completed and generates the summary once", async () => {
    const page = await notePage([title("Sync"), meetingBlock(), p("notes")]);
    expect(await shown(page)).toBe("idle");
    await block(page).getByText("By starting, you confirm everyone has consented.", { exact: false }).waitFor();

    await startFromBlock(page);
    const config = rig.core.callsOf("start_meeting_recording")[0].args.config as Record<string, unknown>;
    expect(config).toMatchObject({ noteId: "n1", title: "Standup", workspaceId: "w1" });
    await until(page, async () => (await savedBlock(page))?.status === "recording");
    expect(await savedBlock(page)).toMatchObject({ recordingSessionId: "s1" });
    expect(await savedBlock(page)).not.toHaveProperty("meetingTranscriptionId");
    await page.clock.runFor(65_000);
    await until(page, async () => (await block(page).getByTestId("meeting-block-elapsed").textContent()) === "1:05");
    expect(await block(page).getByTestId("meeting-block-announcement").textContent()).toBe("Meeting recording in progress.");

    rig.core.answer("stop_meeting_recording", stopResult);
    await block(page).getByRole("button", { name: "Stop" }).click();
    await until(page, async () => (await shown(page)) === "processing" && (await savedBlock(page))?.status === "processing");

    // The job moves on; a failed attempt shows its chip, then the transcription lands on the note.
    jobChanged(job("uploading"));
    jobChanged(job("transcribing", { attemptCount: 1, stepError: "timeout" }));
    await until(page, async () => (await block(page).getByTestId("meeting-job-trouble").textContent())?.includes("Transcription failed") ?? false);
    await h(page, "(h) => { h.state.meetings.t1 = { status: 'PROCESSING', createdAt: Date.UTC(2026, 11, 16, 9) }; }");
    jobChanged(job("updating", { transcriptionId: "t1", attemptCount: 0 }));
    await until(page, async () => (await savedBlock(page))?.meetingTranscriptionId === "t1");
    expect(await savedBlock(page)).toMatchObject({ status: "processing" });
    expect(await savedBlock(page)).not.toHaveProperty("recordingSessionId");

    const segments = [
      { speaker: "You", start: 1, end: 3, text: "Morning all" },
      { speaker: "Participant", start: 4, end: 6, text: "Hi" },
    ];
    await h(page, "(h, s) => { h.state.meetings.t1 = { status: 'SUCCESS', createdAt: Date.UTC(2026, 11, 16, 9), combinedTranscript: 'Morning all Hi', segments: s }; }", segments);
    await until(page, async () => (await shown(page)) === "completed", 500);
    await until(page, async () => (await savedBlock(page))?.status === "completed");
    await until(page, async () => (await block(page).locator(".transcript-segment-text").allTextContents()).join("|") === "Morning all|Hi");
    expect(await block(page).getByTestId("meeting-block-announcement").textContent()).toBe("Meeting transcription completed.");
    await until(page, async () => (await h<unknown[]>(page, "(h) => h.state.summaries")).length === 1);
    expect(await h(page, "(h) => h.state.summaries")).toEqual([{ force: false, transcriptionId: "t1", workspaceId: "w1" }]);
    await page.locator("[data-sonner-toast]", { hasText: "Summary generated" }).waitFor();

    // Copy transcript copies the numbered lines; no more summaries come however long it stays.
    await block(page).getByRole("button", { name: "Meeting actions" }).click();
    await block(page).getByRole("menuitem", { name: "Copy transcript" }).click();
    await until(page, async () => (await h<string[]>(page, "(h) => h.state.copied")).length === 1);
    expect(await h(page, "(h) => h.state.copied")).toEqual(["[1] 0:01 You: Morning all\n[2] 0:04 Participant: Hi"]);
    await page.clock.runFor(30_000);
    expect(await h<unknown[]>(page, "(h) => h.state.summaries")).toHaveLength(1);
  });

  it("Backspace after a recording block does nothing until the recording stops", async () => {
    const page = await notePage([title("Sync"), meetingBlock(), p(""), p("last")]);
    await startFromBlock(page);
    const paragraphs = page.locator("[data-slate-editor='true'] .note-p");
    // Backspace in the empty paragraph right after the block: it would delete that paragraph.
    const backspaceAfterBlock = async () => {
      await paragraphs.first().click();
      await page.keyboard.press("Home");
      await page.keyboard.press("Backspace");
      await page.clock.runFor(100);
    };
    await backspaceAfterBlock();
    await backspaceAfterBlock();
    expect(await paragraphs.count()).toBe(2);
    expect(await block(page).count()).toBe(1);
    // The block's own delete is refused with its reason.
    await block(page).getByRole("button", { name: "Delete meeting block" }).click();
    await until(page, async () => (await page.locator("[data-sonner-toast]", { hasText: "Stop or finish the meeting before deleting this block." }).count()) === 1);
    expect(await block(page).count()).toBe(1);

    rig.core.answer("stop_meeting_recording", stopResult);
    await block(page).getByRole("button", { name: "Stop" }).click();
    await until(page, async () => (await shown(page)) === "processing");
    await backspaceAfterBlock();
    await until(page, async () => JSON.stringify(await savedTypes(page)) === JSON.stringify(["title", "meetingNotes", "p"]));
    expect(await paragraphs.count()).toBe(1);
  });

  it("polls a processing transcription never sooner than 250 ms, slower after failures and back at 3 s after a success", async () => {
    const page = await notePage([title("Sync"), meetingBlock({ status: "processing", meetingTranscriptionId: "t1" }), p("")], "(h) => { h.state.failMeetingReads = true; }");
    const reads = () => h<Array<{ at: number }>>(page, "(h) => h.state.meetingReads");
    const nextRead = async (stepMs: number) => {
      const n = (await reads()).length;
      await until(page, async () => (await reads()).length > n, stepMs);
    };
    // The query's first read, then six failed polls, one more with a success and the next.
    await until(page, async () => (await reads()).length >= 1);
    const first = (await reads()).length;
    // Steps of about a fortieth of each expected wait.
    for (const step of [75, 135, 250, 450, 800, 1400]) await nextRead(step);
    await h(page, "(h) => { h.state.failMeetingReads = false; h.state.meetings.t1 = { status: 'PROCESSING' }; }");
    await nextRead(1400);
    await nextRead(75);
    const times = (await reads()).map((r) => r.at);
    const gaps = times.slice(first).map((t, i) => t - times[first - 1 + i]);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(250);
    // Gaps: the interval, then after 1…5 failures, the sixth after five (capped), then after a success.
    const expected = [3000, 5400, 9720, 17496, 31493, 56687, 56687, 3000];
    expect(gaps).toHaveLength(expected.length);
    gaps.forEach((g, i) => {
      expect(g).toBeGreaterThanOrEqual(expected[i] * 0.8 - 1);
      expect(g).toBeLessThanOrEqual(expected[i] * 1.2 + 1400);
    });
    expect(await h(page, "(h) => h.state.log.filter((l) => l.includes('[transcription-polling] poll failed')).length")).toBeGreaterThanOrEqual(5);
  });

  it("a meeting note with no block shows its meeting's block after the title, and keeps it when it is deleted", async () => {
    const meeting = { status: "SUCCESS", combinedTranscript: "Ship it", createdAt: Date.UTC(2026, 11, 16, 9) };
    const page = await notePage([title("Sync"), p("agenda")], "(h, m) => { h.setServer({ meetingTranscriptionId: 't1' }); h.state.meetings.t1 = m; }", meeting);
    const blocks = page.locator("[data-slate-editor='true'] > *");
    expect(await blocks.nth(1).getAttribute("data-testid")).toBe("meeting-block");
    await until(page, async () => (await shown(page)) === "completed");
    expect(await block(page).getByText("@ 16 Dec 2026").count()).toBe(1);

    await page.locator("[data-slate-editor='true'] .note-p", { hasText: "agenda" }).click();
    await page.keyboard.press("End");
    await page.keyboard.type("!");
    await until(page, async () => JSON.stringify(await savedTypes(page)) === JSON.stringify(["title", "meetingNotes", "p"]));
    expect(await savedBlock(page)).toMatchObject({ blockId: "meeting-t1", meetingTranscriptionId: "t1", status: "completed", title: "Meeting" });

    await block(page).getByRole("button", { name: "Delete meeting block" }).click();
    await page.clock.runFor(500);
    expect(await block(page).count()).toBe(1);
    expect(await blocks.nth(1).getAttribute("data-testid")).toBe("meeting-block");
    expect(await savedTypes(page)).toEqual(["title", "meetingNotes", "p"]);
  });
});
