// The main window's frame and the logs, vocabulary and snippets pages as a person sees them: axe
// (contrast included) finds nothing serious in each state that matters, and at the window sizes
// people use nothing runs off the side, nothing overlaps, the page starts under the title bar and
// its end scrolls clear of the dock. Each state is screenshotted.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { expectAccessible, settled } from "../rig/axe";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-frame");
});
afterAll(async () => rig?.close());
beforeEach(async () => {
  await seedSignedIn(rig);
  rig.core.answer("plugin:clipboard-manager|write_text", null);
});
afterEach(async () => rig.closeWindows());

const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];
const kTeam = { id: "w_team", name: "Analytical Engines", type: "TEAM", owner: { id: "u_ada", name: "Ada Lovelace", email: "ada@example.test", avatarUrl: null }, _count: { members: 2 } };
const db = () => rig.backend!.db;

function addWords(workspaceId: string) {
  const words = [
    { word: "Kubernetes", soundsLike: "cooper netties", isCorrection: true },
    { word: "Quorvane", soundsLike: null, isCorrection: false },
    { word: "Lovelace", soundsLike: "love lace", isCorrection: true, isActive: false },
  ];
  words.forEach((w, i) =>
    db().dictionaryWords.push({ _id: `dw_${i}`, workspaceId, createdById: i === 2 ? "u_bob" : "u_ada", isActive: true, isShared: i === 0, createdAt: 1, ...w }),
  );
}

function addSnippets() {
  db().snippets.push(
    { _id: "sn_1", workspaceId: "w_ada", createdById: "u_ada", text: "my sig", expansion: "Best,\nAda Lovelace", title: "Signature", isActive: true, isShared: false },
    { _id: "sn_2", workspaceId: "w_ada", createdById: "u_ada", text: "standup link", expansion: "https://meet.example.test/standup-daily-with-a-rather-long-address", title: "", isActive: false, isShared: false },
  );
}

/** One more entry in the windows' local storage, beside the signed-in ones. */
async function setStorage(key: string, value: unknown) {
  const page = await rig.open("app", "/test/harness/events.html");
  await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, JSON.stringify(value)] as const);
  await page.close();
}

async function open(path: string, size: { width: number; height: number }, heading: string): Promise<Page> {
  const page = await rig.open("app", path);
  await page.setViewportSize(size);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor({ timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

interface Layout {
  horizontalScroll: boolean;
  underTitleBar: boolean;
  outside: string[];
  overlaps: string[];
  /** Controls on one line closer than 4 px, which read as one run of text. */
  crowded: string[];
  underDock: string[];
}

/** How the page's column holds: measured at its top, then scrolled to its end against the dock. */
async function layoutOf(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const name = (e: Element) => `${e.tagName.toLowerCase()}「${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 30)}」`;
    const scrolls = (e: Element) => ["auto", "scroll", "hidden", "clip"].some((v) => [getComputedStyle(e).overflowX, getComputedStyle(e).overflowY].includes(v));
    // The part of an element its scrolling ancestors leave in view.
    const shown = (e: Element) => {
      let { left, top, right, bottom } = e.getBoundingClientRect();
      for (let a = e.parentElement; a; a = a.parentElement) {
        if (!scrolls(a)) continue;
        const r = a.getBoundingClientRect();
        [left, top, right, bottom] = [Math.max(left, r.left), Math.max(top, r.top), Math.min(right, r.right), Math.min(bottom, r.bottom)];
      }
      return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
    };
    const meet = (a: DOMRect | { left: number; top: number; right: number; bottom: number }, b: typeof a) =>
      a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;

    const main = document.querySelector("main")!;
    const h1 = main.querySelector("h1")!;
    let column: HTMLElement | null = h1.parentElement;
    while (column && !["auto", "scroll"].includes(getComputedStyle(column).overflowY)) column = column.parentElement;
    // A page without a column of its own scrolls the document.
    column ??= document.scrollingElement as HTMLElement;
    const parts = () =>
      [...main.querySelectorAll("h1, h2, p, button, input, [role=switch], [role=tab], th, li, pre, [role=button]")]
        .map((e) => ({ e, r: shown(e) }))
        .filter((p): p is { e: Element; r: NonNullable<ReturnType<typeof shown>> } => p.r !== null);

    column!.scrollTo({ top: 0 });
    const atTop = parts();
    const overlaps: string[] = [];
    for (const [i, a] of atTop.entries())
      for (const b of atTop.slice(i + 1))
        if (!a.e.contains(b.e) && !b.e.contains(a.e) && meet(a.r, b.r)) overlaps.push(`${name(a.e)} × ${name(b.e)}`);
    const controls = atTop.filter(({ e }) => e.matches("button:not([role=tab]), input, [role=switch]"));
    const crowded: string[] = [];
    for (const [i, a] of controls.entries())
      for (const b of controls.slice(i + 1)) {
        const sameLine = a.r.top < b.r.bottom && b.r.top < a.r.bottom;
        const gap = Math.max(b.r.left - a.r.right, a.r.left - b.r.right);
        if (sameLine && gap >= -1 && gap < 4) crowded.push(`${name(a.e)} · ${name(b.e)}`);
      }
    const layout = {
      horizontalScroll: document.documentElement.scrollWidth > document.documentElement.clientWidth || column!.scrollWidth > column!.clientWidth,
      underTitleBar: h1.getBoundingClientRect().top >= 40,
      outside: atTop.filter(({ e }) => { const b = e.getBoundingClientRect(); return b.left < 0 || b.right > innerWidth; }).map(({ e }) => name(e)),
      overlaps,
      crowded,
      underDock: [] as string[],
    };
    column!.scrollTo({ top: column!.scrollHeight });
    const dock = document.querySelector(".dock-frame")!.getBoundingClientRect();
    layout.underDock = parts().filter(({ r }) => meet(r, dock)).map(({ e }) => name(e));
    column!.scrollTo({ top: 0 });
    return layout;
  });
}

// The dock is drawn elsewhere and checked with it.
const kScope = { exclude: [".dock-frame"] };

const kHolds: Layout = { horizontalScroll: false, underTitleBar: true, outside: [], overlaps: [], crowded: [], underDock: [] };

describe("the logs page", () => {
  it.each(kSizes)("passes axe and holds at $width × $height, with every level and a failed tail read", async (size) => {
    rig.core.answer("get_debug_mode", true).answer("get_log_file_path", "/state/ai.zarn.desktop/zarn.log").fail("read_log_file", "permission denied");
    const page = await rig.open("app", "/");
    await page.setViewportSize(size);
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    await page.evaluate(() => {
      type Log = Record<"debug" | "info" | "warn" | "error", (module: string, message: string) => void> & { clearHistory(): void };
      const log = (window as unknown as { __zarnTest: { logger: Log } }).__zarnTest.logger;
      log.clearHistory();
      log.debug("probe", "Cache warmed");
      log.info("probe", "Ready with a line long enough to wrap at the narrow window's width, as real messages often are");
      log.warn("probe", "Slow answer from the hosted backend");
      log.error("probe", "Request failed");
      history.pushState(null, "", "/w_ada/logs");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.getByRole("heading", { name: "Logs", exact: true }).waitFor();
    await page.getByText("permission denied").waitFor();
    expect(await layoutOf(page)).toEqual(kHolds);
    await expectAccessible(page, `the logs page at ${size.width} × ${size.height}`, kScope);
    await shots.take(page, `logs-${size.width}x${size.height}`);

    await page.getByRole("tab", { name: "Errors" }).click();
    await page.getByText(/^\d+ entries \(filtered from \d+ total\)$/).waitFor();
    await expectAccessible(page, "the logs page filtered to errors", kScope);
    await page.getByRole("button", { name: "Clear frontend" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.waitFor();
    await settled(confirm);
    await expectAccessible(page, "the logs page asking to clear", kScope);
    await shots.take(page, `logs-clear-${size.width}x${size.height}`);
  });
});

describe("the vocabulary page", () => {
  it.each(kSizes)("passes axe and holds at $width × $height: empty, filled in a team, and its dialogs", async (size) => {
    let page = await open("/w_ada/vocabulary", size, "Your vocabulary");
    await page.getByRole("heading", { name: "No words yet" }).waitFor();
    expect(await layoutOf(page)).toEqual(kHolds);
    await expectAccessible(page, "the empty vocabulary", kScope);
    await shots.take(page, `vocabulary-empty-${size.width}x${size.height}`);
    await rig.closeWindows();

    await setStorage("zarn-workspace", { state: { currentWorkspace: kTeam, personalWorkspaceId: "w_ada" }, version: 0 });
    addWords("w_team");
    page = await open("/w_team/vocabulary", size, "Your vocabulary");
    await page.getByText("3 total").waitFor();
    await page.getByRole("checkbox", { name: "Select word" }).first().check();
    await page.locator(".selection-bar").waitFor();
    expect(await layoutOf(page)).toEqual(kHolds);
    await expectAccessible(page, "the team's vocabulary with a word selected", kScope);
    await shots.take(page, `vocabulary-filled-${size.width}x${size.height}`);

    await page.getByPlaceholder("Search vocabulary…").fill("lace");
    await page.getByText("1 of 3").waitFor();
    await expectAccessible(page, "the vocabulary searched", kScope);
    await shots.take(page, `vocabulary-search-${size.width}x${size.height}`);
    await page.getByPlaceholder("Search vocabulary…").fill("");

    await page.locator("tr[data-id]").first().getByRole("button", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Edit vocabulary word" }).waitFor();
    await dialog.getByLabel("Correct spelling", { exact: true }).fill(" ");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await dialog.getByRole("alert").getByText("Word is required").waitFor();
    await settled(dialog);
    await expectAccessible(page, "the word dialog with an error", kScope);
    await shots.take(page, `vocabulary-dialog-${size.width}x${size.height}`);
    await dialog.getByRole("button", { name: "Cancel" }).click();

    await page.locator("tr[data-id]").first().getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.getByRole("heading", { name: "Delete word?" }).waitFor();
    await settled(confirm);
    await expectAccessible(page, "the delete confirmation", kScope);
    await shots.take(page, `vocabulary-delete-${size.width}x${size.height}`);
  });

  it("passes axe and holds after a failed load", async () => {
    db().outages.push({ _id: "dictionaryWords" });
    const page = await open("/w_ada/vocabulary", kSizes[0], "Your vocabulary");
    await page.getByRole("heading", { name: "Failed to load vocabulary" }).waitFor();
    expect(await layoutOf(page)).toEqual(kHolds);
    await expectAccessible(page, "the vocabulary that failed to load", kScope);
    await shots.take(page, "vocabulary-error");
  });
});

describe("the snippets page", () => {
  it.each(kSizes)("passes axe and holds at $width × $height, filled and with its dialog open", async (size) => {
    addSnippets();
    const page = await open("/w_ada/snippets", size, "Your snippets");
    await page.getByText("2 total").waitFor();
    expect(await layoutOf(page)).toEqual(kHolds);
    await expectAccessible(page, "the snippets", kScope);
    await shots.take(page, `snippets-${size.width}x${size.height}`);

    await page.getByRole("button", { name: "New snippet" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "New snippet" }).waitFor();
    await settled(dialog);
    await expectAccessible(page, "the new snippet dialog", kScope);
    await shots.take(page, `snippets-dialog-${size.width}x${size.height}`);
  });
});

describe("the launch screens", () => {
  it("the loading and reconnect screens pass axe", async () => {
    rig.backend!.latencyMs = 60_000;
    let page = await rig.open("app", "/");
    await page.getByRole("status", { name: "Opening Zarn" }).waitFor();
    await expectAccessible(page, "the loading screen", kScope);
    await shots.take(page, "loading");
    await rig.closeWindows();

    page = await rig.open("app", "/", { init: `Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => false });` });
    await page.getByRole("heading", { name: "Reconnect to finish loading Zarn" }).waitFor();
    await page.setViewportSize(kSizes[1]);
    await expectAccessible(page, "the reconnect screen", kScope);
    const box = await page.getByRole("button", { name: "Try Again" }).boundingBox();
    expect(box!.y + box!.height).toBeLessThan(600);
    await shots.take(page, "reconnect");
  });
});
