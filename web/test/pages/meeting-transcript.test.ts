// A meeting block's transcript view in Chromium with real key events: the structure guard, the
// save when the page is hidden, kept edits, and regeneration's downloads, on the fake bridge and
// the fake hosted backend.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";
import type { Doc } from "../fakes/hosted-backend/server";

const kSession = "__convexAuthJWT_zarndesktopauth";
const kRefresh = "__convexAuthRefreshToken_zarndesktopauth";
const kGrowth = "Couldn't apply that change because adding new transcript segments isn't supported.";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => {
  rig.backend!.reset();
  rig.core.reset();
  rig.core.authStore.clear();
  const tokens = rig.backend!.signIn("u_ada");
  rig.core.authStore.set(kSession, tokens.token);
  rig.core.authStore.set(kRefresh, tokens.refreshToken);
  rig.backend!.db.meetingTranscriptions = [meeting()];
});
afterEach(async () => {
  expect(rig.pageErrors).toEqual([]);
  await rig.closeWindows();
  // A save sent as the window closes lands before the next test's tables.
  await eventually(() => rig.backend!.connectionCount() === 0);
});

function meeting(over: Record<string, unknown> = {}): Doc {
  return {
    _id: "mt_1",
    workspaceId: "w_ada",
    status: "SUCCESS",
    combinedTranscript: "You:\nHello there\n\nParticipant 1:\nHi, welcome",
    segments: [
      { speaker: "You", speakerId: "You", start: 0, end: 2, text: "Hello there" },
      // Not a segment: ignored.
      { speaker: 7, start: 2, end: 3, text: "noise" },
      { speaker: "Participant 1", speakerId: "Participant:0", start: 3, end: 5, text: "Hi, welcome" },
    ],
    summary: "",
    micUrl: "https://objects.test/meetings/mt_1-mic.opus",
    systemUrl: "https://objects.test/meetings/mt_1-system.opus",
    ...over,
  };
}

const row = () => rig.backend!.db.meetingTranscriptions[0] as Doc & { updates?: Array<Record<string, unknown>> };
type Harness = { state: { notices: Array<[string, string]>; account: unknown }; mount(p?: unknown): void; unmount(): void };
const harness = <T>(page: Page, fn: string, ...args: unknown[]) =>
  page.evaluate(([f, a]) => (new Function("h", "a", `return (${f})(h, ...a)`) as (h: unknown, a: unknown[]) => unknown)((window as unknown as { __harness: Harness }).__harness, a as unknown[]), [fn, args] as const) as Promise<T>;
const notices = (page: Page) => harness<Array<[string, string]>>(page, "(h) => h.state.notices");
const segmentTexts = (page: Page) => page.locator(".transcript-segment-text").allTextContents();

async function openView(): Promise<Page> {
  const page = await rig.open("app", "/test/harness/transcript.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  await page.clock.install();
  await harness(page, "(h) => h.mount()");
  await page.waitForSelector("[data-segment-index='1']");
  return page;
}

async function caretAtEndOf(page: Page, index: number): Promise<void> {
  await page.locator(".transcript-segment-text").nth(index).click();
  await page.waitForFunction(() => !!document.activeElement?.closest("[data-slate-editor='true']") && !!window.getSelection()?.anchorNode);
  await page.keyboard.press("End");
}

describe("the transcript editor", () => {
  it("shows the valid segments; Enter adds nothing and warns once per 1200 ms", async () => {
    const page = await openView();
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome"]);
    await caretAtEndOf(page, 0);
    // The clock stands still while the keys go in: the interval is the page's, not the machine's.
    await page.clock.pauseAt(Date.now() + 1000);
    for (let i = 0; i < 3; ++i) await page.keyboard.press("Enter");
    await page.clock.runFor(1199);
    await page.keyboard.press("Enter");
    expect((await notices(page)).filter(([, m]) => m === kGrowth)).toHaveLength(1);
    await page.clock.runFor(1);
    await page.keyboard.press("Enter");
    expect((await notices(page)).filter(([, m]) => m === kGrowth)).toHaveLength(2);
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome"]);
    expect(await page.locator("[data-segment-index]").count()).toBe(2);
    expect(row().updates).toBeUndefined();
  });

  it("hiding the page saves a waiting edit at once", async () => {
    const page = await openView();
    await caretAtEndOf(page, 0);
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.type(" again");
    await page.locator(".transcript-save-status", { hasText: "Pending changes..." }).waitFor();
    await new Promise((r) => setTimeout(r, 300));
    expect(row().updates).toBeUndefined();
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    // Well inside the 900 ms the edit would otherwise wait: the page's clock moves 10 ms a step.
    for (let step = 0; step < 60 && !row().updates; ++step) {
      await page.clock.runFor(10);
      await new Promise((r) => setTimeout(r, 40));
    }
    expect(row().updates).toHaveLength(1);
    expect(row().updates?.[0]).toEqual({
      combinedTranscript: "You:\nHello there again\n\nParticipant 1:\nHi, welcome",
      segments: [
        { speaker: "You", speakerId: "You", start: 0, end: 2, text: "Hello there again" },
        { speaker: "Participant 1", speakerId: "Participant:0", start: 3, end: 5, text: "Hi, welcome" },
      ],
      summary: "",
    });
  });

  it("keeps an edit the store refused when the block goes away, and commits it when the block shows again", async () => {
    const page = await openView();
    await caretAtEndOf(page, 1);
    row().refuseUpdates = true;
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.type("!");
    await page.clock.runFor(900);
    await eventually(async () => {
      await page.clock.runFor(20);
      return (await page.locator(".transcript-save-status").textContent()) === "Save failed. Changes are pending sync.";
    });
    await harness(page, "(h) => h.unmount()");
    const kept = await page.evaluate(() => localStorage.getItem("zarn:meeting-transcript-unsaved:mt_1"));
    expect(kept).toContain("Hi, welcome!");
    expect(row().segments).toEqual(meeting().segments);
    row().refuseUpdates = false;
    await harness(page, "(h) => h.mount()");
    await eventually(() => row().updates?.length === 1);
    expect((row().segments as Array<{ text: string }>).map((s) => s.text)).toEqual(["Hello there", "Hi, welcome!"]);
    expect(await segmentTexts(page)).toEqual(["Hello there", "Hi, welcome!"]);
    expect((await notices(page)).map(([, m]) => m)).toContain("Restored unsaved transcript changes");
    // Once the store holds them, the kept edits go.
    await eventually(() => page.evaluate(() => localStorage.getItem("zarn:meeting-transcript-unsaved:mt_1") === null));
  });
});

describe("regenerating the transcript", () => {
  const transcript = (text: string, start: number) => ({ text, duration: 6000, segments: [{ id: 0, start, end: start + 2, text }] });

  function answerShell(failOn: "system" | null, downloadLatencyMs = 0): void {
    rig.core
      .answerWith("download_audio_to_temp", (args) => `/tmp/zarn/${String(args.filename)}`, downloadLatencyMs)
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
    const page = await openView();
    await page.getByRole("button", { name: "Regenerate transcript" }).click();
    await eventually(async () => (await notices(page)).some(([k, m]) => k === "error" && m === "Failed to regenerate transcript. Please try again."));
    await eventually(() => removed().length === 2);
    expect(downloaded()).toHaveLength(2);
    expect(downloaded()[0]).toMatch(/^\/tmp\/zarn\/regen-mic-mt_1-\d+\.opus$/);
    expect(downloaded()[1]).toMatch(/^\/tmp\/zarn\/regen-system-mt_1-\d+\.opus$/);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect(row().updates).toBeUndefined();
  });

  it("a success stores the merged tracks, shows them over an edit already saved, and removes both downloads", async () => {
    answerShell(null);
    const page = await openView();
    await caretAtEndOf(page, 1);
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.type("!");
    await page.clock.runFor(900);
    await eventually(async () => {
      await page.clock.runFor(10);
      return row().updates?.length === 1;
    });
    await page.getByRole("button", { name: "Regenerate transcript" }).click();
    await eventually(async () => (await notices(page)).some(([, m]) => m === "Transcript regenerated"));
    await eventually(() => removed().length === 2);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect(row().updates?.[1]).toMatchObject({ combinedTranscript: "You:\nShall we start\n\nParticipant:\nYes, let's begin", summary: "", status: "SUCCESS", duration: 6000 });
    await eventually(async () => (await segmentTexts(page)).join("|") === "Shall we start|Yes, let's begin");
  });

  it("a change of workspace during the downloads aborts it and removes both", async () => {
    answerShell(null, 400);
    const page = await openView();
    await page.getByRole("button", { name: "Regenerate transcript" }).click();
    await eventually(() => rig.core.callsOf("download_audio_to_temp").length === 2);
    await harness(page, "(h) => (h.state.account = { userId: 'u_ada', workspaceId: 'w_team' })");
    await eventually(() => removed().length === 2);
    expect(removed().sort()).toEqual(downloaded().sort());
    expect(rig.core.callsOf("transcribe_audio_file_command")).toHaveLength(0);
    expect(row().updates).toBeUndefined();
    expect((await notices(page)).filter(([k]) => k === "error")).toEqual([]);
  });
});
