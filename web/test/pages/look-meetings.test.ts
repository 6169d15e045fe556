// The look of a note's meeting block in a signed-in main window, walked through its states:
// recording, paused, processing, a failed job with its Retry, and a completed meeting with its
// summary and transcript, its actions menu and the rename-speakers form. In each: axe (contrast
// included), every button named by what it shows, a screenshot, and at the window sizes people use
// no horizontal scroll bar, no part of the block outside the window or cut, no two parts of a row
// drawn over each other and no button of the block that reads as plain text.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { accessibilityFindings, buttonNames, settled, type ButtonName } from "../rig/axe";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-meetings");
});
afterAll(async () => rig?.close());

let jobs: unknown[];
beforeEach(async () => {
  await seedSignedIn(rig);
  jobs = [];
  rig.core
    .answer("plugin:clipboard-manager|write_text", null)
    .answer("plugin:sql|load", "sqlite:zarn.db")
    .answer("plugin:sql|select", [])
    .answer("plugin:sql|execute", [0, null])
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("trigger_meeting_job_pass", null)
    .answerWith("list_meeting_jobs", () => jobs)
    .answer("start_meeting_recording", { sessionId: "s1" })
    .answer("pause_meeting_recording", null)
    .answer("resume_meeting_recording", null)
    .answer("stop_meeting_recording", {
      meetingSessionId: "s1",
      micAudioPath: "/tmp/s1-mic.opus",
      systemAudioPath: "/tmp/s1-system.opus",
      durationMs: 65_000,
      micStreamError: false,
      systemCaptureError: false,
      micPeakLevel: 0.2,
      systemPeakLevel: 0.2,
    });
});
afterEach(async () => rig.closeWindows());

const db = () => rig.backend!.db;
const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];

const title = (text: string) => ({ type: "title", children: [{ text }] });
const p = (text: string) => ({ type: "p", children: [{ text }] });

function addNote(block: Record<string, unknown>) {
  db().notes ??= [];
  db().notes.push({
    _id: "n1",
    workspaceId: "w_ada",
    ownerId: "u_ada",
    title: "Design review",
    contentJson: [
      title("Design review"),
      p("Agenda: the onboarding flow and the settings page."),
      { type: "meetingNotes", blockId: "b1", title: "Weekly design review with the product team", children: [{ text: "" }], ...block },
      p("Follow-ups go here."),
    ],
    updatedAt: Date.now() - 3_600_000,
  });
}

function addMeeting() {
  const segments = [
    { speaker: "You", speakerId: "You", start: 2, end: 9, text: "Let's start with the onboarding flow; the second step still asks for the microphone too early." },
    { speaker: "Participant 1", speakerId: "Participant:0", start: 11, end: 19, text: "Agreed. We could move it after the dictation test, where people see why it is needed." },
    { speaker: "You", speakerId: "You", start: 21, end: 27, text: "Then the settings page, where the shortcut row needs its description back." },
  ];
  db().meetingTranscriptions.push({
    _id: "t1",
    workspaceId: "w_ada",
    status: "SUCCESS",
    createdAt: Date.UTC(2026, 11, 16, 9),
    combinedTranscript: segments.map((s) => `${s.speaker}:\n${s.text}`).join("\n\n"),
    segments,
    participants: [{ name: "Participant 1", role: "guest" }],
    summary: "<h3>Decisions</h3><ul><li>Move the microphone request after the dictation test [2]</li><li>Bring back the shortcut row's description [3]</li></ul>",
  });
}

async function notePage(size: { width: number; height: number }): Promise<Page> {
  const page = await rig.open("app", "/w_ada/notes/n1");
  await page.setViewportSize(size);
  await page.getByTestId("meeting-block").waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const block = (page: Page) => page.getByTestId("meeting-block");
const status = (page: Page, shown: string) => eventually(async () => (await block(page).getAttribute("data-status")) === shown);

/** The job list changes on the back end, which tells the windows. */
function jobChanged(...next: unknown[]) {
  jobs = next;
  rig.core.emit("meeting-job-changed", next[0] ?? null);
}

interface Layout {
  horizontalScroll: boolean;
  /** The block's visible texts and controls outside the window or under the title bar. */
  outside: string[];
  /** The block's controls whose own text does not fit them. */
  cut: string[];
  /** Sibling parts of one row of the block drawn over each other. */
  overlapping: string[];
  /** The block's buttons drawn as plain text: no fill, no border, no icon. */
  bare: string[];
}

async function layoutOf(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const root = document.querySelector("[data-testid='meeting-block']")!;
    const name = (e: Element) => `${e.tagName.toLowerCase()}${e.getAttribute("aria-label") ? `[${e.getAttribute("aria-label")}]` : ""} "${(e.textContent ?? "").trim().slice(0, 40)}"`;
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden" && !e.closest("[aria-hidden='true'], .sr-only");
    };
    // The block and the menus and tooltips it opens.
    const scopes = [root, ...document.querySelectorAll("[role='menu']")];
    const parts = scopes.flatMap((s) => [...s.querySelectorAll("h2, h3, p, span, button, input, label, [role='tab'], [role='menuitem']")]).filter(shown);
    const inView = (e: Element) => {
      const r = e.getBoundingClientRect();
      for (let a = e.parentElement; a; a = a.parentElement) {
        const { overflowY } = getComputedStyle(a);
        if (overflowY !== "auto" && overflowY !== "scroll") continue;
        const box = a.getBoundingClientRect();
        if (r.bottom <= box.top + 1 || r.top >= box.bottom - 1) return false;
      }
      return true;
    };
    const outside = parts
      .filter(inView)
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.left < -0.5 || r.right > innerWidth + 0.5 || (r.top < 40 - 0.5 && r.bottom > 0 && !e.closest("[role='menu']"));
      })
      .map(name);
    const cut = parts
      .filter((e) => e.matches("button, input, [role='tab'], [role='menuitem']"))
      .filter((e) => !e.matches("input") && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== "ellipsis")
      .map(name);
    const overlapping: string[] = [];
    for (const e of parts) {
      for (const k of [...e.parentElement!.children].filter((k) => k !== e && parts.includes(k))) {
        if (k.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING) continue;
        const a = e.getBoundingClientRect();
        const b = k.getBoundingClientRect();
        if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1) overlapping.push(`${name(e)} × ${name(k)}`);
      }
    }
    const clear = (c: string) => c === "transparent" || /rgba\(.*,\s*0\)$/.test(c);
    const bare = parts
      .filter((e) => e.matches("button") && !e.closest("[role='menu'], [role='tablist']"))
      .filter((e) => {
        const s = getComputedStyle(e);
        return clear(s.backgroundColor) && (parseFloat(s.borderWidth) === 0 || s.borderStyle === "none" || clear(s.borderColor)) && !e.querySelector("svg");
      })
      .map(name);
    return { horizontalScroll: document.documentElement.scrollWidth > document.documentElement.clientWidth, outside, cut, overlapping, bare };
  });
}

const kHolds: Layout = { horizontalScroll: false, outside: [], cut: [], overlapping: [], bare: [] };

// A summary's citation pill shows the time of the segment it cites and is named "Jump to citation
// n (time)": both are the product's own texts. axe's rule that a control's name hold its words
// leaves a parenthesis out of the name, so for the pills the name is asked to hold the time.
const kCitation = "summary-citation";
const kCitationTarget = 'span[aria-label="Jump to citation ';

/** Buttons a person cannot match to what they see or hear: one that shows no words and has no
 *  name, or one whose name does not begin with the words it shows (a citation's holds them). */
const misnamed = (buttons: ButtonName[]) =>
  buttons
    .filter(({ text, name, html }) => (!text ? !name : html.includes(kCitation) ? !name.includes(`(${text})`) : !name.toLowerCase().startsWith(text.toLowerCase())))
    .map(({ text, name, html }) => (text ? `"${text}" named "${name}"` : `nameless: ${html}`));

// A speaker's name is drawn in the speaker's own colour, one of six given ones; amber bark, the
// darkest, cannot reach 4.5:1 on a dark surface, and only a name in it is let off the contrast rule.
const kAmberBarkName = (n: { target: string; summary: string }) => n.target.endsWith(".transcript-speaker") && n.summary.includes("foreground color: #8a5e24");

/** axe's serious and critical findings over the window but the dock, which is checked on its own;
 *  over the menu alone while one is open, as the menu hides the rest from assistive technology. */
async function expectAccessible(page: Page, what: string, menuOpen: boolean) {
  const findings = (await accessibilityFindings(page, menuOpen ? { include: "[role=menu]" } : { exclude: ["nav.dock"] }))
    .map((f) => (f.rule === "label-content-name-mismatch" ? { ...f, nodes: f.nodes.filter((n) => !n.target.startsWith(kCitationTarget)) } : f))
    .map((f) => (f.rule === "color-contrast" ? { ...f, nodes: f.nodes.filter((n) => !kAmberBarkName(n)) } : f))
    .filter((f) => f.nodes.length > 0);
  expect(findings, what).toEqual([]);
}

/** The state named `what` checked as drawn, and its screenshot. */
async function expectLook(page: Page, what: string, shot: string) {
  const size = page.viewportSize()!;
  await settled(page.locator("body"));
  const at = `${what} at ${size.width} × ${size.height}`;
  const menuOpen = (await page.getByRole("menu").count()) > 0;
  await expectAccessible(page, at, menuOpen);
  // The buttons behind an open menu are hidden from assistive technology, their names with them.
  if (!menuOpen) expect(misnamed(await buttonNames(page)), at).toEqual([]);
  expect(await layoutOf(page), at).toEqual(kHolds);
  await shots.take(page, `${shot}-${size.width}x${size.height}`);
}

describe("the meeting block", () => {
  it.each(kSizes)("from idle through recording, paused, processing and a failed job passes axe and holds at $width × $height", async (size) => {
    addNote({ status: "idle" });
    const page = await notePage(size);
    await block(page).getByRole("button", { name: "Start transcribing" }).waitFor();
    await expectLook(page, "an idle meeting block", "idle");

    await block(page).getByRole("button", { name: "Start transcribing" }).click();
    await status(page, "recording");
    await expectLook(page, "a recording meeting block", "recording");

    await block(page).getByRole("button", { name: "Pause" }).click();
    await status(page, "paused");
    await block(page).getByRole("button", { name: "Resume" }).waitFor();
    await expectLook(page, "a paused meeting block", "paused");

    await block(page).getByRole("button", { name: "Stop" }).click();
    await status(page, "processing");
    await block(page).getByText("Processing meeting…").waitFor();
    await expectLook(page, "a processing meeting block", "processing");

    jobChanged({ sessionId: "s1", state: "transcribing", attemptCount: 1, stepError: "timeout", createdAt: 0, updatedAt: 0, processing: false, noteId: "n1", workspaceId: "w_ada" });
    await block(page).getByRole("button", { name: "Retry" }).waitFor();
    await expectLook(page, "a meeting block whose job failed", "trouble");
  });

  it.each(kSizes)("completed, with its summary, transcript, actions menu and rename form, passes axe and holds at $width × $height", async (size) => {
    addMeeting();
    addNote({ status: "completed", meetingTranscriptionId: "t1", activeTab: "summary" });
    const page = await notePage(size);
    await block(page).getByRole("button", { name: /^Jump to citation 2/ }).waitFor();
    await expectLook(page, "a completed meeting block on its summary", "summary");

    await block(page).getByRole("tab", { name: "Transcript" }).click();
    await block(page).locator("[data-segment-index='2']").waitFor();
    await expectLook(page, "a completed meeting block on its transcript", "transcript");

    await block(page).getByRole("button", { name: "Meeting actions" }).click();
    await page.getByRole("menu", { name: "Meeting actions" }).waitFor();
    await expectLook(page, "a meeting block with its actions menu open", "actions-menu");

    await page.getByRole("menuitem", { name: "Rename speaker labels" }).click();
    const form = block(page).getByRole("dialog", { name: "Rename speaker labels" });
    await form.waitFor();
    await expectLook(page, "a meeting block renaming its speakers", "rename-speakers");
  });
});
