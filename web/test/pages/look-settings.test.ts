// The look of the settings, profile and statistics pages: axe (contrast included) over the page and
// each section open, the profile dialog, an open selector, the shortcut recorder capturing and the
// statistics' figures and failure; at both window sizes nothing overlaps, clips or scrolls sideways,
// a title never runs into its description, and every control is drawn as one. Each state is
// screenshotted.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { expectAccessible, settled } from "../rig/axe";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-settings");
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];

async function openRoute(path: string, ready: string): Promise<Page> {
  const page = await rig.open("app", path);
  await page.setViewportSize(kSizes[0]);
  await page.getByText(ready).first().waitFor({ timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const settingsPage = () => openRoute("/w_ada/settings", "Customize your Zarn experience.");

/** What is wrong with the page's layout as drawn now; empty when it holds. Looks at the page's
 *  content (the dock and title bar excluded) and at whatever dialog or list is open over it. */
function layoutFaults(page: Page, skip: string[] = []) {
  return page.evaluate((skip) => {
    const faults: string[] = [];
    const name = (e: Element) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ""} "${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40)}"`;
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      // Wider than the one pixel of a text kept for assistive technology only.
      return r.width > 1 && r.height > 1 && getComputedStyle(e).visibility !== "hidden";
    };
    // An open dialog or list covers the page, which is then inert and checked in its own state:
    // what is open is looked at alone (a list drops over the rows below its field by design).
    const open = [...document.querySelectorAll("[role=dialog], [role=listbox]")];
    const roots = open.length ? open : [document.querySelector("h1")?.closest("main") ?? document.body];
    const skipped = (e: Element) => skip.some((s) => e.closest(s));

    // No horizontal scroll bar, on the document or any scrolling box.
    for (const e of [document.documentElement, ...document.querySelectorAll("*")]) {
      const o = getComputedStyle(e).overflowX;
      if ((e === document.documentElement || o === "auto" || o === "scroll") && e.scrollWidth > e.clientWidth + 1) faults.push(`scrolls sideways: ${name(e)}`);
    }

    // A text's extent is its words', not its box's (a heading's box runs under a close button).
    const extent = (e: Element) => {
      if (e.matches("button, [role=switch], [role=combobox], input, textarea, kbd, img")) return e.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(e);
      return range.getBoundingClientRect();
    };

    // Controls and texts: inside the window, unclipped, and no two overlapping.
    const parts = roots
      .flatMap((r) => [...r.querySelectorAll("button, [role=switch], [role=combobox], input:not([type=file]), textarea, h1, h2, h3, p, label, kbd, img")])
      .filter((e) => shown(e) && !skipped(e) && !e.closest("nav") && !e.parentElement?.closest("button, [role=combobox], kbd, label"));
    for (const e of parts) {
      const r = e.getBoundingClientRect();
      if (r.left < -0.5 || r.right > innerWidth + 0.5) faults.push(`outside the window: ${name(e)}`);
      if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "visible") faults.push(`clipped: ${name(e)}`);
    }
    for (let i = 0; i < parts.length; ++i)
      for (let j = i + 1; j < parts.length; ++j) {
        const [a, b] = [parts[i], parts[j]];
        if (a.contains(b) || b.contains(a)) continue;
        const [p, q] = [extent(a), extent(b)];
        const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (w > 1 && h > 1) faults.push(`overlap: ${name(a)} and ${name(b)}`);
      }

    // A section's or row's title stands above its description, never on its line.
    for (const d of document.querySelectorAll("button:not([role])[aria-expanded][aria-controls], [id$='-title']")) {
      if (!shown(d) || skipped(d)) continue;
      const title = d.hasAttribute("aria-expanded") ? d.firstElementChild : d;
      const description = d.hasAttribute("aria-expanded") ? d.firstElementChild?.nextElementSibling : d.nextElementSibling;
      if (!title || !description || !shown(description) || !(description.textContent ?? "").trim()) continue;
      if (description.getBoundingClientRect().top < title.getBoundingClientRect().bottom - 1) faults.push(`title runs into its description: ${name(title)}`);
    }

    // Every control reads as one: a fill or a boundary of its own, or art alone (an icon or a
    // picture); a section's header shows its state with an icon, not a character.
    const visible = (c: string) => c !== "transparent" && !/rgba\(.*,\s*0\)$/.test(c);
    const frameHeader = document.querySelector("h1")?.closest("header");
    for (const e of roots.flatMap((r) => [...r.querySelectorAll("button, [role=switch], [role=combobox], select, input:not([type=file]), textarea")])) {
      if (!shown(e) || skipped(e) || e.closest("nav") || frameHeader?.contains(e)) continue;
      if (e.matches("button:not([role])[aria-expanded][aria-controls]") && !e.closest("[role=dialog]")) {
        if (!e.querySelector("svg")) faults.push(`section header without a chevron: ${name(e)}`);
        continue;
      }
      const s = getComputedStyle(e);
      const art = !(e.textContent ?? "").trim() && e.querySelector("svg, img, [aria-hidden]");
      const bounded = visible(s.backgroundColor) || (parseFloat(s.borderTopWidth) > 0 && visible(s.borderTopColor));
      if (!art && !bounded) faults.push(`not drawn as a control: ${name(e)}`);
      if (s.appearance !== "none" && e.matches("select, input[type=checkbox], input[type=radio], input[type=range]")) faults.push(`a bare browser control: ${name(e)}`);
    }
    // A panel of figures is a card: a surface or a boundary of its own.
    for (const card of document.querySelectorAll("[data-card]")) {
      const s = getComputedStyle(card);
      if (!visible(s.backgroundColor) && !(parseFloat(s.borderTopWidth) > 0 && visible(s.borderTopColor))) faults.push(`a card drawn as bare text: ${name(card)}`);
    }
    return faults;
  }, skip);
}

// The dock is the frame's, drawn on every page and checked with it.
const kNotThisPage = [".dock-frame"];

/** axe, the layout at both sizes and a screenshot of each, for the state the page is in;
 *  `restore` brings back a state that a change of the window's size ends. */
async function checkState(page: Page, state: string, skip: string[] = [], only?: string, restore?: () => Promise<void>): Promise<void> {
  for (const size of kSizes) {
    await page.setViewportSize(size);
    await restore?.();
    await settled(page.locator("body"));
    if (size === kSizes[0]) await expectAccessible(page, state, only ? { include: only } : { exclude: kNotThisPage });
    expect(await layoutFaults(page, skip), `${state} at ${size.width} × ${size.height}`).toEqual([]);
    await shots.take(page, `${state}-${size.width}x${size.height}`);
  }
  await page.setViewportSize(kSizes[0]);
}

const openSection = async (page: Page, title: string) => {
  const header = page.getByRole("button", { name: new RegExp(`^${title}`) });
  await header.click();
  await eventually(async () => (await header.getAttribute("aria-expanded")) === "true");
};

// The AI-assistant section draws the assistant dialog's own rows, which are not this page's.
const kAssistantRows = ["#panel-assistants"];

describe("the settings page's look", () => {
  it("holds with every section closed, the profile filled", async () => {
    const page = await settingsPage();
    await page.getByRole("button", { name: "Edit profile" }).waitFor();
    await page.getByText("ada@example.test").waitFor();
    await checkState(page, "settings");
  });

  it.each([
    { title: "Time saved", ready: "Hourly rate" },
    { title: "Dictation", ready: "Recording shortcut" },
    { title: "Output", ready: "Lowercase mode" },
    { title: "Behavior", ready: "Auto paste after copy" },
    { title: "Display", ready: "Follow across displays" },
    { title: "AI assistants", ready: "https://app.zarn.ai/mcp" },
    { title: "System", ready: "Replay onboarding" },
  ])("holds with $title open", async ({ title, ready }) => {
    const page = await settingsPage();
    await openSection(page, title);
    await page.getByText(ready, { exact: true }).first().waitFor();
    await page
      .locator("[aria-busy=true]")
      .first()
      .waitFor({ state: "detached" })
      .catch(() => undefined);
    await checkState(page, `section-${title.toLowerCase().replace(/\s+/g, "-")}`, title === "AI assistants" ? kAssistantRows : []);
  });

  it("holds with the language list open, the recorder capturing and the microphone test on", async () => {
    const page = await settingsPage();
    await openSection(page, "Dictation");
    await page.evaluate(() =>
      (
        window as unknown as {
          __zarnTest: {
            stores: {
              settings: {
                getState(): { setAvailableLanguages(v: unknown): void };
              };
            };
          };
        }
      ).__zarnTest.stores.settings
        .getState()
        .setAvailableLanguages([
          { code: "en", name: "English", flagCode: "GB" },
          { code: "de", name: "German", flagCode: "DE" },
        ]),
    );
    // A select's list closes when the window is resized (after the next frame): it is opened again
    // at each size.
    const openLanguageList = async () => {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      if (!(await page.getByRole("listbox").isVisible())) await page.getByRole("combobox", { name: "Language" }).click();
      await page.getByRole("option", { name: "German" }).waitFor();
    };
    await openLanguageList();
    // Beneath an open list the page is hidden from assistive technology: the list is what is read.
    await checkState(page, "language-list-open", [], "[role=listbox]", openLanguageList);
    await page.keyboard.press("Escape");

    rig.core.answer("set_recording_blocked", null);
    await page.getByRole("button", { name: "Change recording shortcut" }).click();
    await page.getByText("Press your shortcut").waitFor();
    await page.keyboard.down("Shift");
    await page.keyboard.press("KeyK");
    await page.getByText("Must include Control, Command, or Hyper").waitFor();
    await checkState(page, "shortcut-capturing");
    await page.keyboard.up("Shift");
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Start mic test" }).click();
    await page.getByText("Speak to check the level").waitFor();
    await checkState(page, "mic-test-on");
  });

  it("holds with the profile dialog open, empty name refused", async () => {
    const page = await settingsPage();
    await page.getByRole("button", { name: "Edit profile" }).click();
    const dialog = page.getByRole("dialog", { name: "Update profile" });
    await dialog.waitFor();
    await settled(dialog);
    await checkState(page, "profile-dialog");
    await dialog.getByLabel("Name").fill("  ");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await dialog.getByText("Name is required").waitFor();
    await checkState(page, "profile-dialog-error");
  });
});

describe("the statistics page's look", () => {
  it("holds with the figures shown", async () => {
    const page = await openRoute("/w_ada/stats", "See how much you have dictated and the time Zarn has saved you.");
    await page.getByText("Across all clips").waitFor();
    await checkState(page, "stats");
  });

  it("holds with the statistics unavailable", async () => {
    for (let i = 0; i < 100; ++i)
      rig.backend!.failNext("stats:getUserStats", {
        message: "Server exploded",
      });
    const page = await openRoute("/w_ada/stats", "See how much you have dictated and the time Zarn has saved you.");
    await page.getByText("Stats are unavailable").waitFor();
    await checkState(page, "stats-unavailable");
    rig.backend!.reset();
  });
});
