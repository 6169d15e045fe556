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

const blocks = (page: Page) => page.getByTestId("meeting-block");
const block = (page: Page) => blocks(page).first();
const shown = (page: Page) => block(page).getAttribute("data-status");
const savedBlock = (page: Page) => h<Record<string, unknown> | undefined>(page, "(h) => JSON.parse(h.cached('n1')?.content_json ?? '[]').find((b) => b.type === 'meetingNotes')");

const savedTypes = (page: Page) => h<string[]>(page, "(h) => JSON.parse(h.cached('n1')?.content_json ?? '[]').map((b) => b.type)");

/** The note page of note n1 with this content, on the page clock: it moves only with the test's steps. */
async function notePage(content: unknown[], setup = "() => {}", ...args: unknown[]): Promise<Page> {
  const page = await rig.open("app", "/test/harness/note.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  // Local storage outlives the page: kept transcript edits and switches of another test go.
  await page.evaluate(() => localStorage.clear());
  // The clock belongs to the browser context: the first test installs it, later pages find it.
  await page.clock.install().catch(() => {});
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await h(page, "(h, c) => h.setServer({ title: 'Sync', contentJson: c })", content);
  await h(page, setup, ...args);
  await h(page, "(h) => h.mountPage('n1')");
  // At least one block: a meeting note without one gets its meeting's.
  const count = Math.max(1, content.filter((b) => (b as { type?: string }).type === "meetingNotes").length);
  await until(page, async () => (await blocks(page).count()) === count && rig.core.listenersOf("meeting-job-changed") === 1);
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
    await page.getByRole("menu", { name: "Meeting actions" }).getByRole("menuitem", { name: "Copy transcript" }).click();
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

// A stored meeting of two speakers, with one item that is no segment.
const storedMeeting = (over: Record<string, unknown> = {}) => ({
  status: "SUCCESS",
  createdAt: Date.UTC(2026, 11, 16, 9),
  combinedTranscript: "You:\nHello there\n\nParticipant 1:\nHi, welcome",
  segments: [
    { speaker: "You", speakerId: "You", start: 0, end: 2, text: "Hello there" },
    { speaker: 7, start: 2, end: 3, text: "noise" },
    { speaker: "Participant 1", speakerId: "Participant:0", start: 3, end: 5, text: "Hi, welcome" },
  ],
  summary: "",
  participants: [{ name: "Participant 1", role: "guest" }],
  ...over,
});
const you = (text: string) => ({ speaker: "You", speakerId: "You", start: 0, end: 2, text });
const guest = (text: string, speaker = "Participant 1", speakerId = "Participant:0") => ({ speaker, speakerId, start: 3, end: 5, text });

/** The note page with one completed block linked to the stored meeting t1, its transcript shown. */
async function meetingNote(meeting = storedMeeting(), setup = "() => {}"): Promise<Page> {
  const page = await notePage(
    [title("Sync"), meetingBlock({ status: "completed", meetingTranscriptionId: "t1" }), p("")],
    `(h, m) => { h.state.meetings.t1 = m; (${setup})(h); }`,
    meeting,
  );
  await until(page, async () => (await block(page).locator("[data-segment-index]").count()) > 0);
  return page;
}

const segmentTexts = (page: Page) => block(page).locator(".transcript-segment-text").allTextContents();
const updates = (page: Page, id = "t1") => h<Array<Record<string, unknown>>>(page, "(h, id) => h.state.meetingUpdates.filter((u) => u.transcriptionId === id).map((u) => u.fields)", id);
const notices = (page: Page) => h<Array<[string, string]>>(page, "(h) => h.state.notices");
const saveStatus = (page: Page) => block(page).locator(".transcript-save-status").textContent();

/** The caret at the end of a block of a transcript editor, the editor focused. */
async function caretAtEnd(page: Page, target: ReturnType<Page["locator"]>): Promise<void> {
  await target.click();
  await page.waitForFunction(() => !!document.activeElement?.closest(".transcript-editor") && !!window.getSelection()?.anchorNode);
  await page.keyboard.press("End");
  await settle(page);
}

/** A moment of the page's clock, as passes between a person's keys and clicks: the editor's own
 * zero-delay work runs, which it counts on before the next input. */
const settle = (page: Page) => page.clock.runFor(20);

async function typeIn(page: Page, text: string): Promise<void> {
  await page.keyboard.type(text);
  await settle(page);
}
const caretInSegment = (page: Page, index: number) => caretAtEnd(page, block(page).locator(".transcript-segment-text").nth(index));

async function menu(page: Page, item: string): Promise<void> {
  await block(page).getByRole("button", { name: "Meeting actions" }).click();
  await page.getByRole("menu", { name: "Meeting actions" }).getByRole("menuitem", { name: item }).click();
}

describe("the transcript in the block", () => {
  it("is read, corrected and summarised: a correction waits 900 ms or goes out when the editor is left, the summary asked for right after one is made from it, and the summary is edited and cited", async () => {
    const page = await meetingNote();
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome"]);
    expect(await block(page).locator(".transcript-speaker").allTextContents()).toEqual(["You", "Participant 1"]);

    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await until(page, async () => (await saveStatus(page)) === "Pending changes...", 10);
    await page.clock.runFor(850);
    expect(await updates(page)).toEqual([]);
    await until(page, async () => (await updates(page)).length === 1, 10);
    expect(await updates(page)).toEqual([{ combinedTranscript: "You:\nHello there\n\nParticipant 1:\nHi, welcome!", segments: [you("Hello there"), guest("Hi, welcome!")], summary: "" }]);
    await until(page, async () => (await saveStatus(page)) === "Saved");

    // Leaving the editor sends a correction at once.
    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await block(page).getByRole("tab", { name: "Summary" }).click();
    // The page's clock stands still: no wait of the editor's own can have run out.
    await eventually(async () => (await updates(page)).length === 2);

    // A third correction, its save slow to land, and the summary asked for at once: it waits for
    // the save and is made from every correction.
    await h(page, "(h) => { h.state.meetingUpdateDelayMs = 2000; }");
    await block(page).getByRole("tab", { name: "Transcript" }).click();
    await caretInSegment(page, 0);
    await typeIn(page, ", all");
    await block(page).getByRole("tab", { name: "Summary" }).click();
    await block(page).getByRole("button", { name: "Generate summary" }).click();
    await until(page, async () => (await h<string[]>(page, "(h) => h.state.summarised")).length === 1);
    expect(await h(page, "(h) => h.state.summarised")).toEqual(["You:\nHello there, all\n\nParticipant 1:\nHi, welcome!!"]);
    await until(page, async () => (await notices(page)).some(([, m]) => m === "Summary generated"));
    await menu(page, "Copy transcript");
    await until(page, async () => (await h<string[]>(page, "(h) => h.state.copied")).length === 1);
    expect(await h(page, "(h) => h.state.copied")).toEqual(["[1] 0:00 You: Hello there, all\n[2] 0:03 Participant 1: Hi, welcome!!"]);

    // The summary is edited, and a copy takes it as it stands; leaving it saves it.
    const summary = block(page).getByRole("textbox", { name: "Summary" });
    await until(page, async () => (await summary.count()) === 1);
    await summary.getByText("Ship it").click();
    await page.keyboard.press("End");
    await settle(page);
    await typeIn(page, " this week");
    await menu(page, "Copy summary");
    await until(page, async () => (await h<string[]>(page, "(h) => h.state.copied")).length === 2);
    expect((await h<string[]>(page, "(h) => h.state.copied"))[1]).toBe("## Decisions\n\n- Ship it \\[2] this week");
    await until(page, async () => (await updates(page)).some((u) => JSON.stringify(u.summaryContent ?? "").includes("Ship it [2] this week")));

    // The summary's citation leads to the segment it cites.
    const pill = block(page).getByRole("button", { name: "Jump to citation 2 (0:03)" });
    await until(page, async () => (await pill.count()) === 1);
    await pill.click();
    await until(page, async () => (await block(page).locator(".transcript-segment-focused").count()) === 1);
    expect(await block(page).locator(".transcript-segment-focused").getAttribute("data-segment-index")).toBe("1");
    expect(await block(page).getByRole("tab", { name: "Transcript" }).getAttribute("aria-selected")).toBe("true");
    expect(await h(page, "(h) => h.state.meetings.t1.segments")).toEqual([you("Hello there, all"), guest("Hi, welcome!!")]);
  });

  it("Enter adds no segment to a segmented transcript and warns once per 1200 ms; a transcript of text alone takes new paragraphs", async () => {
    const kGrowth = "Couldn't apply that change because adding new transcript segments isn't supported.";
    const page = await notePage(
      [title("Sync"), meetingBlock({ status: "completed", meetingTranscriptionId: "t1" }), meetingBlock({ blockId: "b2", status: "completed", meetingTranscriptionId: "t2" }), p("")],
      "(h, a, b) => { h.state.meetings.t1 = a; h.state.meetings.t2 = b; }",
      storedMeeting(),
      { status: "SUCCESS", combinedTranscript: "Agenda first\n\nThen the budget" },
    );
    await until(page, async () => (await blocks(page).nth(1).locator(".transcript-editor-content > div").count()) === 2);
    const growth = async () => (await notices(page)).filter(([, m]) => m === kGrowth).length;
    await caretInSegment(page, 0);
    for (let i = 0; i < 3; ++i) await page.keyboard.press("Enter");
    await page.clock.runFor(1199);
    await page.keyboard.press("Enter");
    expect(await growth()).toBe(1);
    await page.clock.runFor(1);
    await page.keyboard.press("Enter");
    expect(await growth()).toBe(2);
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome"]);

    await caretAtEnd(page, blocks(page).nth(1).locator(".transcript-editor-content > div").nth(1));
    await page.keyboard.press("Enter");
    await typeIn(page, "Any other business");
    await until(page, async () => (await updates(page, "t2")).length === 1);
    expect(await updates(page, "t2")).toEqual([{ combinedTranscript: "Agenda first\n\nThen the budget\n\nAny other business", segments: [], summary: "" }]);
    expect(await updates(page)).toEqual([]);
  });

  it("hiding the page saves a waiting correction at once", async () => {
    const page = await meetingNote();
    await caretInSegment(page, 0);
    await typeIn(page, " again");
    await until(page, async () => (await saveStatus(page)) === "Pending changes...", 10);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    // The page's clock stands still: the correction cannot have waited its 900 ms.
    await eventually(async () => (await updates(page)).length === 1);
    expect((await updates(page))[0].segments).toEqual([you("Hello there again"), guest("Hi, welcome")]);
  });

  it("keeps a correction the store refused when the note is left, and saves it when the note is opened again", async () => {
    const page = await meetingNote(storedMeeting(), "(h) => { h.state.refuseMeetingUpdates = true; }");
    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await until(page, async () => (await saveStatus(page)) === "Save failed. Changes are pending sync.");
    await h(page, "(h) => h.unmount()");
    expect(await page.evaluate(() => localStorage.getItem("zarn:meeting-transcript-unsaved:t1"))).toContain("Hi, welcome!");
    expect(await h(page, "(h) => h.state.meetings.t1.segments[2].text")).toBe("Hi, welcome");

    await h(page, "(h) => { h.state.refuseMeetingUpdates = false; h.mountPage('n1'); }");
    await until(page, async () => (await updates(page)).length === 1);
    expect((await updates(page))[0].segments).toEqual([you("Hello there"), guest("Hi, welcome!")]);
    await until(page, async () => (await segmentTexts(page)).join("|") === "Hello there|Hi, welcome!");
    expect((await notices(page)).map(([, m]) => m)).toContain("Restored unsaved transcript changes");
    // Once the store holds them, the kept edits go.
    await until(page, () => page.evaluate(() => localStorage.getItem("zarn:meeting-transcript-unsaved:t1") === null));
  });

  it("renames a speaker everywhere it is named, keeping a correction not yet saved", async () => {
    const page = await meetingNote();
    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await menu(page, "Rename speaker labels");
    const dialog = block(page).getByRole("dialog", { name: "Rename speaker labels" });
    expect(await dialog.getByRole("textbox").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value))).toEqual(["You", "Participant 1"]);
    const save = dialog.getByRole("button", { name: "Save" });
    expect(await save.isDisabled()).toBe(true);
    await dialog.getByRole("textbox", { name: "New label for Participant 1" }).fill("Grace");
    await save.click();
    await until(page, async () => (await notices(page)).some(([, m]) => m === "Updated speaker label"));
    expect(await h(page, "(h) => h.state.meetings.t1")).toMatchObject({
      combinedTranscript: "You:\nHello there\n\nGrace:\nHi, welcome!",
      segments: [you("Hello there"), guest("Hi, welcome!", "Grace", "Grace")],
      participants: [{ name: "Grace", role: "guest" }],
    });
    await until(page, async () => (await block(page).locator(".transcript-speaker").allTextContents()).join("|") === "You|Grace");
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome!"]);
    expect(await dialog.count()).toBe(0);
  });
});

describe("a long transcript in the block", () => {
  it("opens with its first segments, takes every key typed while the rest come in, and then holds them all", async () => {
    const segments = Array.from({ length: 2000 }, (_, i) => (i % 2 ? guest(`Point ${i}`) : you(`Point ${i}`)));
    const page = await meetingNote(storedMeeting({ combinedTranscript: "", segments }));
    const shown = () => block(page).locator("[data-segment-index]").count();
    await caretInSegment(page, 0);
    const before = await shown();
    expect(before).toBeLessThan(1000);
    await typeIn(page, " and the roadmap");
    // The rest waits while the user types, and comes in afterwards.
    expect(await shown()).toBe(before);
    expect((await segmentTexts(page))[0]).toBe("Point 0 and the roadmap");
    await until(page, async () => (await shown()) === 2000, 200);
    expect(await block(page).locator(`[data-segment-index="1999"] .transcript-segment-text`).textContent()).toBe("Point 1999");
    await until(page, async () => (await updates(page)).length === 1);
    const saved = (await updates(page))[0].segments as Array<{ text: string }>;
    expect([saved.length, saved[0].text, saved[1999].text]).toEqual([2000, "Point 0 and the roadmap", "Point 1999"]);
  });
});

describe("regenerating the transcript in the block", () => {
  const transcript = (text: string, start: number) => ({ text, duration: 6000, segments: [{ id: 0, start, end: start + 2, text }] });

  /** The shell's answers; the downloads finish once `downloaded` resolves. */
  function answerShell(failOn: "system" | null, downloaded: Promise<void> = Promise.resolve()): void {
    rig.core
      .answerWith("download_audio_to_temp", async (args) => (await downloaded, `/tmp/zarn/${String(args.filename)}`))
      .answerWith("transcribe_audio_file_command", (args) => {
        const path = String((args.options as { audioPath: string }).audioPath);
        if (failOn === "system" && path.includes("regen-system-")) throw "upstream returned 500";
        return path.includes("regen-mic-") ? transcript("Shall we start", 1) : transcript("Yes, let's begin", 4);
      })
      .answer("plugin:fs|remove", null);
  }
  const removed = () => rig.core.callsOf("plugin:fs|remove").map((c) => String(c.args.path));
  const downloaded = () => rig.core.callsOf("download_audio_to_temp").map((c) => `/tmp/zarn/${String(c.args.filename)}`);

  it("a failure on the system track removes both downloads and changes nothing", async () => {
    answerShell("system");
    const page = await meetingNote();
    await menu(page, "Regenerate transcript");
    await until(page, async () => (await notices(page)).some(([k, m]) => k === "error" && m === "Failed to regenerate transcript. Please try again."));
    await until(page, async () => removed().length === 2);
    expect(downloaded()).toHaveLength(2);
    expect(downloaded()[0]).toMatch(/^\/tmp\/zarn\/regen-mic-t1-\d+\.opus$/);
    expect(downloaded()[1]).toMatch(/^\/tmp\/zarn\/regen-system-t1-\d+\.opus$/);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect(await updates(page)).toEqual([]);
  });

  it("a success stores the merged tracks, shows them over a correction already saved, and removes both downloads", async () => {
    answerShell(null);
    const page = await meetingNote();
    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await until(page, async () => (await updates(page)).length === 1);
    await menu(page, "Regenerate transcript");
    await until(page, async () => (await notices(page)).some(([, m]) => m === "Transcript regenerated"));
    await until(page, async () => removed().length === 2);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect((await updates(page))[1]).toMatchObject({ combinedTranscript: "You:\nShall we start\n\nParticipant:\nYes, let's begin", summary: "", status: "SUCCESS", duration: 6000 });
    await until(page, async () => (await segmentTexts(page)).join("|") === "Shall we start|Yes, let's begin");
  });

  it("a transcript regenerated while the editor has the focus shows once it is left, and the next correction is made on it", async () => {
    answerShell(null);
    // The tracks are transcribed once the test says so, by when the editor has the focus.
    let release = () => {};
    const released = new Promise<void>((r) => (release = r));
    rig.core.answerWith("transcribe_audio_file_command", async (args) => {
      await released;
      return String((args.options as { audioPath: string }).audioPath).includes("regen-mic-") ? transcript("Shall we start", 1) : transcript("Yes, let's begin", 4);
    });
    const page = await meetingNote();
    await menu(page, "Regenerate transcript");
    await until(page, async () => rig.core.callsOf("transcribe_audio_file_command").length === 2);
    await caretInSegment(page, 1);
    release();
    await until(page, async () => (await notices(page)).some(([, m]) => m === "Transcript regenerated"));
    await settle(page);
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome"]);
    await block(page).getByRole("textbox", { name: "Meeting title" }).click();
    await until(page, async () => (await segmentTexts(page)).join("|") === "Shall we start|Yes, let's begin");
    await caretInSegment(page, 1);
    await typeIn(page, "!");
    await until(page, async () => (await updates(page)).length === 2);
    expect(((await updates(page))[1].segments as Array<{ text: string }>).map((s) => s.text)).toEqual(["Shall we start", "Yes, let's begin!"]);
  });

  it("a change of workspace during the downloads stops it and removes both", async () => {
    let release = () => {};
    answerShell(null, new Promise<void>((r) => (release = r)));
    const page = await meetingNote();
    await menu(page, "Regenerate transcript");
    await until(page, async () => rig.core.callsOf("download_audio_to_temp").length === 2);
    await h(page, "(h) => (h.state.account = { userId: 'u1', workspaceId: 'w_team' })");
    release();
    await until(page, async () => removed().length === 2);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect(rig.core.callsOf("transcribe_audio_file_command")).toHaveLength(0);
    expect(await updates(page)).toEqual([]);
    expect((await notices(page)).filter(([k]) => k === "error")).toEqual([]);
  });
});

describe("transcript debugging", () => {
  it.each([
    ["the page address", "() => history.replaceState(null, '', '?transcriptDebug=1')", true],
    ["local storage", "() => localStorage.setItem('zarn:transcript-debug', '1')", true],
    ["neither", "() => localStorage.setItem('zarn:transcript-debug', '0')", false],
  ])("switched on through %s: the editor and the commit log their steps", async (_name, setup, logged) => {
    const page = await meetingNote(storedMeeting(), setup);
    await caretInSegment(page, 0);
    await typeIn(page, "!");
    await until(page, async () => (await updates(page)).length === 1);
    const log = await h<string[]>(page, "(h) => h.state.log");
    const steps = (part: string) => log.filter((l) => l.startsWith(`debug [${part}] `)).map((l) => l.slice(`debug [${part}] `.length));
    if (!logged) return expect([steps("meeting-transcript-tab"), steps("meeting-notes-transcript-commit")]).toEqual([[], []]);
    expect(steps("meeting-transcript-tab")).toContain("edit queued");
    expect(steps("meeting-notes-transcript-commit")).toEqual(["commit", "commit saved"]);
  });
});

describe("the page of a meeting note", () => {
  it.each([
    ["SUCCESS", "Meeting transcript is ready", 1],
    ["FAIL", "Meeting transcription failed", 0],
  ])("refetches a processing meeting every 10 s and, when it turns %s, says %s", async (outcome, message, detailRefetches) => {
    // A block whose transcript was done before: it does not poll, so the page's refetch is alone.
    const page = await notePage(
      [title("Sync"), meetingBlock({ status: "completed", meetingTranscriptionId: "t1" }), p("")],
      "(h, m) => { h.setServer({ meetingTranscriptionId: 't1' }); h.state.meetings.t1 = m; }",
      storedMeeting({ status: "PROCESSING" }),
    );
    const reads = () => h<number>(page, "(h) => h.state.meetingReads.length");
    const detailFetches = () => h<number>(page, "(h) => h.state.detailFetches.length");
    await until(page, async () => (await reads()) >= 1);
    const first = await reads();
    await page.clock.runFor(9_800);
    expect(await reads()).toBe(first);
    await until(page, async () => (await reads()) === first + 1);
    await page.clock.runFor(9_800);
    expect(await reads()).toBe(first + 1);
    await until(page, async () => (await reads()) === first + 2);
    expect((await notices(page)).map(([, m]) => m)).not.toContain(message);

    const fetched = await detailFetches();
    await h(page, "(h, s) => { h.state.meetings.t1.status = s; }", outcome);
    await until(page, async () => (await notices(page)).some(([, m]) => m === message), 500);
    await until(page, async () => (await detailFetches()) === fetched + detailRefetches);
    // Once it has ended, it is not asked again.
    const last = await reads();
    await page.clock.runFor(30_000);
    expect(await reads()).toBe(last);
    expect((await notices(page)).filter(([, m]) => m === message)).toHaveLength(1);
    expect(await detailFetches()).toBe(fetched + detailRefetches);
  });
});
