// Every route of the main window, signed in on the fake hosted backend with some of everything in the
// account, as one person walks them: axe over the whole window (the dock, the title bar and any open
// menu included) finds nothing serious, colour contrast, names and roles among it; every button is
// named by the words it shows, or, showing none, has a name; at the window sizes people use nothing
// scrolls sideways; and each route is screenshotted for a reviewer. The flags of the language
// pickers are drawn, and the shelf's buttons and spinners are named as the pages' are.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { buttonNames, expectAccessible, settled, type ButtonName } from "../rig/axe";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-sweep");
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];
const kCheck = "plugin:macos-permissions|check_";
const db = () => rig.backend!.db;

function fillAccount() {
  const now = Date.now();
  for (let i = 1; i <= 3; i++)
    db().clips.push({
      _id: `t_${i}`,
      userId: "u_ada",
      workspaceId: "w_ada",
      status: "SUCCESS",
      transcript: i === 1 ? "Remind me to send the quarterly figures to the finance team before Friday's review." : `Clip number ${i}.`,
      micBlobUrl: `https://objects.test/aud_${i}.opus`,
      language: "en",
      duration: 1500,
      wordCount: 3,
      createdAt: now - i * 60_000,
    });
  db().userStats.splice(0, Infinity, { _id: "s_ada", userId: "u_ada", workspaceId: "w_ada", totalWords: 12_480, wordsPerMinute: 142 });
  db().notes ??= [];
  db().notes.push({
    _id: "n1",
    workspaceId: "w_ada",
    ownerId: "u_ada",
    title: "Quarterly planning",
    contentJson: [
      { type: "title", children: [{ text: "Quarterly planning" }] },
      { type: "p", children: [{ text: "Agenda: the roadmap, hiring, and the launch date." }] },
    ],
    updatedAt: now - 3_600_000,
  });
  db().dictionaryWords.push(
    { _id: "dw_1", workspaceId: "w_ada", createdById: "u_ada", isActive: true, isShared: false, createdAt: 1, word: "Kubernetes", soundsLike: "cooper netties", isCorrection: true },
    { _id: "dw_2", workspaceId: "w_ada", createdById: "u_ada", isActive: false, isShared: false, createdAt: 2, word: "Quorvane", soundsLike: null, isCorrection: false },
  );
  db().snippets.push({ _id: "sn_1", workspaceId: "w_ada", createdById: "u_ada", text: "my sig", expansion: "Best,\nAda Lovelace", title: "Signature", isActive: true, isShared: false });
}

beforeEach(async () => {
  await seedSignedIn(rig);
  fillAccount();
  // An administrator in debug mode: the admin console and the logs are routes of this window too.
  db().users.find((u) => u._id === "u_ada")!.role = "ADMIN";
  for (const name of ["accessibility", "microphone", "screen_recording"]) rig.core.answer(`${kCheck}${name}_permission`, name !== "screen_recording");
  rig.core
    .answer("get_debug_mode", true)
    .answer("get_log_file_path", "/state/ai.zarn.desktop/zarn.log")
    .answer("read_log_file", "")
    .answer("plugin:clipboard-manager|write_text", null)
    .answer("plugin:sql|load", "sqlite:zarn.db")
    .answer("plugin:sql|select", [])
    .answer("plugin:sql|execute", [0, null])
    .answer("set_recording_blocked", null)
    .answer("reset_renderer_recording_blocks", null)
    .answer("get_audio_devices", [])
    .answer("get_selected_audio_device_id", null)
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("trigger_meeting_job_pass", null)
    .answer("get_floating_bar_display", { style: "compact", notchWidth: null })
    .answer("set_floating_bar_expanded", null)
    .answer("get_start_at_login", false)
    .answer("ax_get_cached_context", { capturedAt: 0 });
});

/** What scrolls sideways at the window's size: the document or any scrolling box. */
function sidewaysScrollers(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [document.documentElement, ...document.querySelectorAll("body *")]
      .filter((e) => {
        const o = getComputedStyle(e).overflowX;
        return (e === document.documentElement || o === "auto" || o === "scroll") && e.scrollWidth > e.clientWidth + 1;
      })
      .map((e) => `${e.tagName.toLowerCase()}${e.className ? `.${String(e.className).split(" ")[0]}` : ""}`),
  );
}

/** Buttons a person cannot match to what they see or hear: one that shows no words and has no
 *  name, or one whose name does not begin with the words it shows (a name may add to them). */
function misnamed(buttons: ButtonName[]): string[] {
  return buttons
    .filter(({ text, name }) => (text ? !name.toLowerCase().startsWith(text.toLowerCase()) : !name))
    .map(({ text, name, html }) => (text ? `"${text}" named "${name}"` : `nameless: ${html}`));
}

/** axe over the whole window, every button named, no sideways scrolling, and a screenshot, at
 *  both sizes. */
async function sweep(page: Page, what: string): Promise<void> {
  for (const size of kSizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => document.fonts.ready);
    await settled(page.locator("body"));
    await expectAccessible(page, `${what} at ${size.width} × ${size.height}`);
    expect(misnamed(await buttonNames(page)), `${what} at ${size.width} × ${size.height}`).toEqual([]);
    expect(await sidewaysScrollers(page), `${what} at ${size.width} × ${size.height}`).toEqual([]);
    await shots.take(page, `${what.replace(/\W+/g, "-").replace(/^-|-$/g, "")}-${size.width}x${size.height}`);
  }
}

const kRoutes: { path: string; ready: (page: Page) => Promise<unknown> }[] = [
  { path: "/w_ada/home", ready: (p) => p.getByText("Clip number 3.").waitFor() },
  { path: "/w_ada/notes", ready: (p) => p.getByRole("heading", { name: "Notes", level: 1 }).waitFor() },
  { path: "/w_ada/notes/n1", ready: (p) => p.getByTestId("note-status").waitFor() },
  { path: "/w_ada/settings", ready: (p) => p.getByRole("heading", { name: "Settings", level: 1 }).waitFor() },
  { path: "/w_ada/stats", ready: (p) => p.getByRole("heading", { name: "Your stats", level: 1 }).waitFor() },
  { path: "/w_ada/snippets", ready: (p) => p.getByText("1 total").waitFor() },
  { path: "/w_ada/vocabulary", ready: (p) => p.getByText("Kubernetes").first().waitFor() },
  { path: "/w_ada/members", ready: (p) => p.getByText("Team management is only available for team workspaces.").waitFor() },
  { path: "/w_team/members", ready: (p) => p.locator('tr[data-member="u_bob"]').waitFor() },
  { path: "/w_ada/logs", ready: (p) => p.getByRole("heading", { name: "Logs", level: 1 }).waitFor() },
  { path: "/w_ada/admin", ready: (p) => p.getByRole("heading", { name: "Admin console", level: 1 }).waitFor() },
  { path: "/onboarding?tour=1", ready: (p) => p.getByRole("heading", { name: "Dictate anywhere" }).waitFor() },
  { path: "/join", ready: (p) => p.getByRole("heading", { name: "Invalid invite link" }).waitFor() },
];

describe("every route of the main window", () => {
  it.each(kRoutes)("$path passes axe, dock included, and scrolls no sideways", async ({ path, ready }) => {
    const page = await rig.open("app", path);
    await page.setViewportSize(kSizes[0]);
    await ready(page);
    await sweep(page, path);
  });

  it("the sign-in route, signed out, passes axe", async () => {
    rig.core.authStore.clear();
    await rig.seedStorage({});
    const page = await rig.open("app", "/sign-in");
    await page.getByRole("heading", { name: "Sign in to Zarn" }).waitFor();
    await sweep(page, "/sign-in");
  });

  it("the dock's account menu, open, passes axe", async () => {
    const page = await rig.open("app", "/w_ada/home");
    await page.getByText("Clip number 3.").waitFor();
    await page.getByRole("navigation", { name: "Workspace" }).getByRole("button").last().click();
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitem", { name: "Send feedback" }).waitFor();
    await settled(menu);
    await expectAccessible(page, "the account menu open");
    expect(misnamed(await buttonNames(page))).toEqual([]);
    await shots.take(page, "account-menu");
  });
});

describe("the shelf", () => {
  it("names every button by its words, or its art by a label", async () => {
    const page = await rig.open("app", "/test/harness/shelf.html");
    await page.getByRole("heading", { level: 1 }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    const buttons = await buttonNames(page);
    expect(buttons.some((b) => b.text) && buttons.some((b) => !b.text)).toBe(true);
    expect(misnamed(buttons)).toEqual([]);
  });

  it("names every spinner's status, unless it turns inside a busy button", async () => {
    const page = await rig.open("app", "/test/harness/shelf.html");
    await page.getByRole("heading", { level: 1 }).waitFor();
    const rings = await page.locator(".animate-spin").evaluateAll((all) =>
      all.map((ring) => {
        const status = ring.closest("[role=status]");
        return { named: !!status?.getAttribute("aria-label")?.trim(), inBusyButton: !!ring.closest("button[aria-busy=true]") };
      }),
    );
    expect(rings.some((r) => r.inBusyButton)).toBe(true);
    expect(rings.filter((r) => !r.named && !r.inBusyButton)).toEqual([]);
  });
});

describe("the language and accent pickers", () => {
  it("draw a flag for every language and accent they offer", async () => {
    const page = await rig.open("app", "/w_ada/settings");
    await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
    await page.evaluate(() =>
      (window as unknown as { __zarnTest: { stores: { settings: { getState(): { setAvailableLanguages(v: unknown): void; setLanguage(v: string): void } } } } }).__zarnTest.stores.settings
        .getState()
        .setAvailableLanguages([
          { code: "en", name: "English", flagCode: "GB" },
          { code: "de", name: "German", flagCode: "DE" },
          { code: "fr", name: "French", flagCode: "FR" },
        ]),
    );
    await page.getByRole("button", { name: /^Dictation/ }).click();
    const unshown = async (picker: string) => {
      await page.getByRole("combobox", { name: picker }).click();
      const options = page.getByRole("option");
      await options.first().waitFor();
      // Each picture either drew or fell back to its empty slot; wait for every one to settle.
      await eventually(() => options.evaluateAll((items) => items.every((o) => [...o.querySelectorAll("img")].every((i) => i.complete))));
      const missing = await options.evaluateAll((items) =>
        items
          .filter((o) => !(o.textContent ?? "").startsWith("Automatic"))
          .filter((o) => !o.querySelector("img") || [...o.querySelectorAll("img")].some((i) => i.naturalWidth === 0))
          .map((o) => o.textContent),
      );
      await page.keyboard.press("Escape");
      return missing;
    };
    expect(await unshown("Language")).toEqual([]);
    await page.getByRole("combobox", { name: "Language" }).click();
    await page.getByRole("option", { name: "English" }).click();
    expect(await unshown("English accent")).toEqual([]);
  });
});
