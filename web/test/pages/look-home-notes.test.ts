// The look of the personal home, the notes list and the note page in a signed-in main window: axe
// (contrast included) over each route and the states that matter, screenshots of each, and at the
// window sizes people use no horizontal scroll bar, nothing outside the window or under the title
// bar, no two parts of a row drawn over each other, no control whose text is cut, no button that
// reads as plain text and no section title that reads as body text.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectAccessible as axeOver, settled } from "../rig/axe";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-home-notes");
});
afterAll(async () => rig?.close());
beforeEach(async () => {
  await seedSignedIn(rig);
  // The note page reads its cached copy first: an empty cache.
  rig.core
    .answer("plugin:clipboard-manager|write_text", null)
    .answer("plugin:sql|load", "sqlite:zarn.db")
    .answer("plugin:sql|select", [])
    .answer("plugin:sql|execute", [0, null]);
});
afterEach(async () => rig.closeWindows());

const db = () => rig.backend!.db;

// The dock is laid out and checked on its own.
const expectAccessible = (page: Page, what: string) => axeOver(page, what, { exclude: ["nav.dock"] });
const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];

function addClips(n: number) {
  for (let i = 1; i <= n; i++)
    db().clips.push({
      _id: `t_${i}`,
      userId: "u_ada",
      workspaceId: "w_ada",
      status: "SUCCESS",
      transcript: i === 1 ? "Remind me to send the quarterly figures to the finance team before Friday's review, with the notes from the call attached." : `Clip number ${i}.`,
      micBlobUrl: `https://objects.test/aud_${i}.opus`,
      language: "en",
      duration: 1500,
      wordCount: 3,
      createdAt: Date.now() - i * 60_000,
    });
}

function addStats() {
  db().userStats.splice(0, Infinity, { _id: "s_ada", userId: "u_ada", workspaceId: "w_ada", totalWords: 12_480, wordsPerMinute: 142 });
}

function addNotes(n: number) {
  db().notes ??= [];
  for (let i = 1; i <= n; i++)
    db().notes.push({
      _id: `n${i}`,
      workspaceId: "w_ada",
      ownerId: "u_ada",
      title: i === 1 ? "Quarterly planning with the design and engineering leads" : `Note ${i}`,
      contentJson: [
        { type: "title", children: [{ text: i === 1 ? "Quarterly planning with the design and engineering leads" : `Note ${i}` }] },
        { type: "p", children: [{ text: "Agenda: the roadmap, hiring, and the launch date." }] },
      ],
      updatedAt: Date.now() - i * 3_600_000,
    });
}

async function open(path: string, size: { width: number; height: number }, ready: (page: Page) => Promise<unknown>): Promise<Page> {
  const page = await rig.open("app", path);
  await page.setViewportSize(size);
  await eventually(() => new URL(page.url()).pathname.startsWith("/w_ada/"), 20_000);
  await ready(page);
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const home = (size = kSizes[0]) => open("/", size, (p) => p.getByRole("heading", { name: "Your clips" }).waitFor());
const notesList = (size = kSizes[0]) => open("/w_ada/notes", size, (p) => p.getByRole("heading", { name: "Notes", level: 1 }).waitFor());
const notePage = (size = kSizes[0]) => open("/w_ada/notes/n1", size, (p) => p.getByTestId("note-status").waitFor());

interface Layout {
  horizontalScroll: boolean;
  /** Visible controls, headings and texts outside the window or under the title bar. */
  outside: string[];
  /** Controls and headings whose own text does not fit them. */
  cut: string[];
  /** Pairs of sibling parts of one row drawn over each other. */
  overlapping: string[];
  /** Buttons drawn as plain text (no fill, no border, no icon) and section titles no larger or
   *  bolder than body text: what an unstyled page shows. */
  unstyled: string[];
}

/** Measures the page as drawn: the document, and every visible heading, control and line of text
 *  of the page's content (the title bar and the dock, finished elsewhere, left out). */
async function layoutOf(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const name = (e: Element) => `${e.tagName.toLowerCase()}${e.getAttribute("aria-label") ? `[${e.getAttribute("aria-label")}]` : ""} "${(e.textContent ?? "").trim().slice(0, 40)}"`;
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      return r.width > 0 && r.height > 0 && s.visibility !== "hidden" && !e.closest("[aria-hidden='true'], .title-bar, .dock-frame, nav.dock, .sr-only");
    };
    // What may be scrolled away inside the page's own column or a list's scroller.
    const scrolledAway = (e: Element, r: DOMRect) => {
      for (let p = e.parentElement; p; p = p.parentElement) {
        const { overflowY } = getComputedStyle(p);
        if (overflowY !== "auto" && overflowY !== "scroll") continue;
        const box = p.getBoundingClientRect();
        if (r.bottom <= box.top + 1 || r.top >= box.bottom - 1) return true;
      }
      return false;
    };
    const parts = [...document.querySelectorAll("h1, h2, h3, p, button, a, input, [role='tab'], [role='menuitem'], [role='menuitemradio'], th, td, [role='cell'], li")].filter(shown);
    const outside = parts
      .filter((e) => {
        const r = e.getBoundingClientRect();
        if (scrolledAway(e, r)) return false;
        const inMenu = !!e.closest("[role='menu'], [role='dialog'], [role='alertdialog']");
        return r.left < -0.5 || r.right > innerWidth + 0.5 || (!inMenu && r.top < 40 - 0.5 && r.bottom > 0);
      })
      .map(name);
    const cut = parts
      .filter((e) => e.matches("h1, h2, h3, button, a, [role='tab'], [role='menuitem']") && !e.closest("[data-slate-editor]"))
      .filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== "ellipsis")
      .map(name);
    const overlapping: string[] = [];
    for (const e of parts) {
      const kids = [...e.parentElement!.children].filter((k) => k !== e && parts.includes(k));
      for (const k of kids) {
        if (k.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING) continue;
        const a = e.getBoundingClientRect();
        const b = k.getBoundingClientRect();
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 1 && y > 1) overlapping.push(`${name(e)} × ${name(k)}`);
      }
    }
    const clear = (c: string) => c === "transparent" || /rgba\(.*,\s*0\)$/.test(c);
    const unstyled = [
      ...parts
        .filter((e) => e.matches("button") && !e.closest("[role='menu'], [role='tablist'], [role='toolbar']"))
        .filter((e) => {
          const s = getComputedStyle(e);
          return clear(s.backgroundColor) && (s.borderStyle === "none" || parseFloat(s.borderWidth) === 0 || clear(s.borderColor)) && !e.querySelector("svg");
        })
        .map((e) => `bare button ${name(e)}`),
      // A toolbar's quiet buttons read as controls by the panel they sit on.
      ...[...document.querySelectorAll("[role='toolbar']")]
        .filter((e) => shown(e) && clear(getComputedStyle(e).backgroundColor))
        .map((e) => `bare toolbar ${name(e)}`),
      ...parts
        .filter((e) => e.matches("h2"))
        .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 16 || Number(getComputedStyle(e).fontWeight) < 600)
        .map((e) => `plain heading ${name(e)}`),
    ];
    return { horizontalScroll: document.documentElement.scrollWidth > document.documentElement.clientWidth, outside, cut, overlapping, unstyled };
  });
}

const kHolds: Layout = { horizontalScroll: false, outside: [], cut: [], overlapping: [], unstyled: [] };

/** The open layer (a menu or a dialog) once its entry has finished. */
async function layer(page: Page, role: "menu" | "dialog" | "alertdialog", name?: string) {
  const open = name ? page.getByRole(role, { name }) : page.getByRole(role);
  await open.waitFor();
  await settled(page.locator("body"));
  return open;
}

describe("the personal home", () => {
  it.each(kSizes)("with stats and clips passes axe and holds at $width × $height", async (size) => {
    addStats();
    addClips(4);
    const page = await home(size);
    await page.locator("tr[data-clip='t_4']").waitFor();
    await page.getByRole("heading", { name: "Total words" }).waitFor();
    await page.getByRole("heading", { name: "Set up Zarn" }).waitFor();
    await expectAccessible(page, `the home at ${size.width} × ${size.height}`);
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, `home-${size.width}x${size.height}`);
  });

  it("with no clips, no stats, a clip menu and the delete confirmation open passes axe and holds", async () => {
    db().userStats.length = 0;
    let page = await home(kSizes[1]);
    await page.getByRole("heading", { name: "No clips yet" }).waitFor();
    await page.getByRole("heading", { name: "Stats are unavailable" }).waitFor();
    await expectAccessible(page, "the empty home");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "home-empty");
    await rig.closeWindows();

    addClips(2);
    page = await home();
    await page.locator("tr[data-clip='t_1']").getByRole("button", { name: "Clip actions" }).click();
    await layer(page, "menu");
    await expectAccessible(page, "the home with a clip's menu open");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "home-clip-menu");
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await layer(page, "alertdialog");
    await expectAccessible(page, "the home asking to delete a clip");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "home-delete-clip");
  });
});

describe("the notes list", () => {
  it.each(kSizes)("with notes passes axe and holds at $width × $height", async (size) => {
    addNotes(5);
    const page = await notesList(size);
    await page.locator("[data-note-row='n5']").waitFor();
    await expectAccessible(page, `the notes list at ${size.width} × ${size.height}`);
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, `notes-${size.width}x${size.height}`);
  });

  it("empty, with a row's menu, the selection and the delete confirmation passes axe and holds", async () => {
    let page = await notesList(kSizes[1]);
    await page.getByRole("heading", { name: "No notes yet" }).waitFor();
    await expectAccessible(page, "the empty notes list");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "notes-empty");
    await rig.closeWindows();

    addNotes(3);
    page = await notesList();
    await page.locator("[data-note-row='n1'] button[aria-label='Note actions']").click();
    await layer(page, "menu");
    await expectAccessible(page, "the notes list with a row's menu open");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "notes-row-menu");
    await page.keyboard.press("Escape");
    await page.locator("[data-note-row='n2']").getByRole("checkbox", { name: "Select note" }).check();
    await page.getByRole("region", { name: "Selection" }).waitFor();
    await expectAccessible(page, "the notes list with a note selected");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "notes-selection");
    await page.getByRole("region", { name: "Selection" }).getByRole("button", { name: "Delete" }).click();
    await layer(page, "alertdialog");
    await expectAccessible(page, "the notes list asking to delete a note");
    await shots.take(page, "notes-delete");
  });
});

describe("the note page", () => {
  it.each(kSizes)("passes axe and holds at $width × $height", async (size) => {
    addNotes(1);
    const page = await notePage(size);
    await page.locator("[data-slate-editor='true']").waitFor();
    await eventually(async () => (await page.getByTestId("note-status").innerText()) === "Saved");
    await expectAccessible(page, `the note page at ${size.width} × ${size.height}`);
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, `note-${size.width}x${size.height}`);
  });

  it("scrolls a note longer than the window to its last line, clear of the dock", async () => {
    addNotes(1);
    const content = db().notes[0].contentJson as unknown[];
    for (let i = 1; i <= 60; i++) content.push({ type: "p", children: [{ text: `Line ${i} of a long note.` }] });
    const page = await notePage(kSizes[1]);
    const last = page.getByText("Line 60 of a long note.");
    await last.waitFor({ state: "attached" });
    const view = page.viewportSize()!;
    await page.mouse.move(view.width / 2, view.height / 2);
    const dockTop = async () => (await page.locator(".dock-frame").boundingBox())!.y;
    const clear = async () => {
      const box = await last.boundingBox();
      return box !== null && box.y >= 40 && box.y + box.height <= (await dockTop());
    };
    await eventually(async () => {
      await page.mouse.wheel(0, 600);
      return clear();
    }, 15_000);
    expect(await clear()).toBe(true);
  });

  it.each([
    ["Delete", "Delete note"],
    ["Import content", "Import"],
    ["Publish", "Publish note"],
    ["Share", undefined],
  ] as const)("with its actions menu and then %s open passes axe and holds", async (item, dialog) => {
    addNotes(1);
    const page = await notePage();
    await page.locator("[data-slate-editor='true']").waitFor();
    await eventually(async () => (await page.getByTestId("note-status").innerText()) === "Saved");
    await page.getByRole("button", { name: "Note actions" }).click();
    await layer(page, "menu", "Note actions");
    await expectAccessible(page, "the note page with its actions menu open");
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, "note-actions-menu");
    await page.getByRole("menuitem", { name: item, exact: true }).click();
    const open = page.locator("[role='dialog'], [role='alertdialog']").filter(dialog ? { has: page.getByRole("heading", { name: dialog }) } : {});
    await open.first().waitFor();
    await settled(page.locator("body"));
    await expectAccessible(page, `the note page with ${item} open`);
    expect(await layoutOf(page)).toEqual(kHolds);
    await shots.take(page, `note-${item}`);
  });
  /** Selects the end of the note's agenda line, which raises the formatting toolbar over it. */
  async function selectAgenda(page: Page) {
    await page.locator("[data-slate-editor='true'] > *").nth(1).click();
    await page.keyboard.press("End");
    for (let i = 0; i < 12; i++) await page.keyboard.press("Shift+ArrowLeft");
    const toolbar = page.getByRole("toolbar", { name: "Formatting" });
    await toolbar.waitFor();
    return toolbar;
  }

  /** The open panel's box lies in the window, below the title bar. */
  async function expectInWindow(page: Page, panel: ReturnType<Page["locator"]>) {
    const box = (await panel.boundingBox())!;
    const view = page.viewportSize()!;
    expect({ left: box.x >= 0, right: box.x + box.width <= view.width, top: box.y >= 40, bottom: box.y + box.height <= view.height }).toEqual({
      left: true,
      right: true,
      top: true,
      bottom: true,
    });
  }

  it.each([
    ["the formatting toolbar", "note-toolbar", async (page: Page) => selectAgenda(page)],
    [
      "the toolbar's Color menu",
      "note-toolbar-color",
      async (page: Page) => {
        const toolbar = await selectAgenda(page);
        await toolbar.getByRole("button", { name: "Color" }).click();
        // The list scrolls inside the panel that holds it.
        return page.getByRole("menu", { name: "Color" }).locator("xpath=..");
      },
    ],
    [
      "the slash menu",
      "note-slash-menu",
      async (page: Page) => {
        await page.locator("[data-slate-editor='true'] > *").nth(1).click();
        await page.keyboard.press("End");
        await page.keyboard.press("Enter");
        await page.keyboard.type("/");
        return page.getByRole("listbox", { name: "Slash menu" });
      },
    ],
    [
      "the block menu",
      "note-block-menu",
      async (page: Page) => {
        await page.locator("[data-slate-editor='true'] > *").nth(1).click({ button: "right" });
        return page.getByRole("menu", { name: "Block menu" });
      },
    ],
  ] as const)("with %s open passes axe and holds", async (what, shot, openIt) => {
    for (const size of kSizes) {
      addNotes(1);
      const page = await notePage(size);
      await page.locator("[data-slate-editor='true']").waitFor();
      await eventually(async () => (await page.getByTestId("note-status").innerText()) === "Saved");
      const panel = await openIt(page);
      await panel.waitFor();
      await settled(page.locator("body"));
      await expectAccessible(page, `the note page with ${what} open at ${size.width} × ${size.height}`);
      expect(await layoutOf(page)).toEqual(kHolds);
      await expectInWindow(page, panel);
      await shots.take(page, `${shot}-${size.width}x${size.height}`);
      await rig.closeWindows();
      db().notes.length = 0;
    }
  });
});
