// The notes list in the browser with real keyboard and mouse events: the search's timing on the
// page clock, publishing after the pending save, copying unsent edits, bulk delete, the virtual
// rows, and sharing.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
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

interface State {
  notes: unknown[];
  results: unknown[];
  shares: unknown[];
  shared: unknown[];
  flushConfirms: boolean;
  failDelete: Set<string>;
  hold: Set<string>;
  calls: string[];
  copied: string[];
  downloads: Array<{ name: string; text: string }>;
  dataAt: number;
}
type Harness = {
  state: State;
  htmlToBlocks(html: string): unknown[];
  start(): void;
  setOnline(v: boolean): void;
  cacheRow(id: string, title: string, content: unknown[], synced: boolean): void;
  release(name: string): void;
  path(): { pathname: string; search: string };
};
const h = () => (window as unknown as { __harness: Harness }).__harness;

interface Setup {
  notes?: unknown[];
  results?: unknown[];
  shares?: unknown[];
  shared?: unknown[];
  /** Cached rows: note id, title, content, synced. */
  cache?: Array<[string, string, unknown[], boolean]>;
  flushConfirms?: boolean;
  failDelete?: string[];
}

/** Opens the harness with its tables set, optionally on the page clock, and starts the list. */
async function open(setup: Setup, { query = "", clock = false } = {}): Promise<Page> {
  const page = await rig.open("app", `/test/harness/notes.html${query}`);
  if (clock) await page.clock.install();
  await page.waitForSelector("#root[data-ready='1']", { state: "attached" });
  await page.evaluate((s) => {
    const harness = h();
    Object.assign(harness.state, {
      notes: s.notes ?? [],
      results: s.results ?? [],
      shares: s.shares ?? [],
      shared: s.shared ?? [],
      flushConfirms: s.flushConfirms ?? true,
      failDelete: new Set(s.failDelete ?? []),
    });
    for (const [id, title, content, synced] of s.cache ?? []) harness.cacheRow(id, title, content, synced);
    harness.start();
  }, setup);
  return page;
}

const settle = () => new Promise((r) => setTimeout(r, 300));
const calls = (page: Page) => page.evaluate(() => h().state.calls);
const toastTexts = (page: Page) => page.locator("[data-sonner-toast]").allTextContents();

async function menu(page: Page, noteId: string, item: string) {
  await page.locator(`[data-note-row='${noteId}'] button[aria-label='Note actions']`).click();
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

describe("the search", () => {
  it("keeps the full list for two characters and searches 300 ms after the third, marking merged ranges", async () => {
    const page = await open(
      {
        notes: [
          { id: "n1", title: "Roadmap review", updatedAt: Date.now() },
          { id: "n2", title: "Groceries", updatedAt: Date.now() },
        ],
        results: [
          {
            id: "n1",
            title: "Roadmap review",
            updatedAt: Date.now(),
            titleRanges: [
              { start: 0, end: 3 },
              { start: 2, end: 5 },
            ],
            snippets: [
              {
                text: "the roadmap for May",
                ranges: [{ start: 4, end: 7 }],
                leadingEllipsis: true,
              },
            ],
          },
        ],
      },
      { clock: true },
    );
    await page.locator("[data-note-row='n2']").waitFor();
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    const field = page.getByPlaceholder("Search notes…");
    await field.click();
    await page.keyboard.type("ro");
    await page.clock.runFor(1000);
    await settle();
    expect(await page.locator("[data-note-row]").count()).toBe(2);
    expect((await calls(page)).filter((c) => c.startsWith("searchNotes"))).toEqual([]);

    await page.keyboard.type("a");
    await page.getByRole("status", { name: "Searching" }).waitFor({ state: "attached" });
    await page.clock.runFor(299);
    // The page renders and fetches on its own event loop after the clock's timers: give it real time.
    await settle();
    expect((await calls(page)).filter((c) => c.startsWith("searchNotes"))).toEqual([]);
    await page.clock.runFor(1);
    await eventually(async () => (await calls(page)).includes("searchNotes roa"));
    await page.clock.resume();
    const result = page.locator("[data-result='n1']");
    await result.waitFor();
    expect(await result.locator(".result-title mark").allTextContents()).toEqual(["Roadm"]);
    expect(await result.locator(".result-snippet").textContent()).toBe("…the roadmap for May");
    expect(await page.locator(".result-count").textContent()).toBe("1 result");
    expect(await page.locator("[data-note-row]").count()).toBe(0);

    // Back to two characters: the query clears at once and the list is back.
    await page.keyboard.press("Backspace");
    await page.locator("[data-note-row='n2']").waitFor();
    expect((await calls(page)).filter((c) => c.startsWith("searchNotes"))).toEqual(["searchNotes roa"]);
  });

  it("shows the offline state for a search and disables New note while offline", async () => {
    const page = await open({
      notes: [{ id: "n1", title: "Plan", updatedAt: Date.now() }],
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await page.evaluate(() => h().setOnline(false));
    await page.getByPlaceholder("Search notes…").fill("plan");
    await page.getByText("Reconnect to search notes.").waitFor();
    expect(await page.getByText("You are offline").count()).toBe(1);
    const create = page.locator(".page-actions button", {
      hasText: "New note",
    });
    expect(await create.isDisabled()).toBe(true);
    expect(await create.getAttribute("title")).toBe("Reconnect to create a note.");
  });
});

describe("publishing from the list", () => {
  it.each([
    ["confirmed by the flush: published", true, ["flush n1", "publishNote n1"], "Note published"],
    ["left unsent by the flush: refused", false, ["flush n1"], "Wait for the note to sync before publishing."],
  ] as const)("with unsent edits, %s", async (_name, confirms, expected, toast) => {
    const page = await open({
      notes: [
        {
          id: "n1",
          title: "Launch",
          updatedAt: Date.now(),
          canPublish: true,
        },
      ],
      cache: [["n1", "Launch", [{ type: "title", children: [{ text: "Launch" }] }], false]],
      flushConfirms: confirms,
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await menu(page, "n1", "Publish");
    await page.getByRole("alertdialog", { name: "Publish note" }).getByRole("button", { name: "Publish" }).click();
    await eventually(async () => (await toastTexts(page)).some((t) => t.includes(toast)));
    expect((await calls(page)).filter((c) => /^(flush|publishNote)/.test(c))).toEqual(expected);
  });
});

describe("copying and exporting from the list", () => {
  it("copies the cached unsent version of a note, and the list's version of a synced one", async () => {
    const content = (title: string, body: string) => [
      { type: "title", children: [{ text: title }] },
      { type: "p", children: [{ text: body }] },
    ];
    const page = await open({
      notes: [
        {
          id: "n1",
          title: "Draft",
          updatedAt: Date.now(),
          contentJson: content("Draft", "Server body"),
        },
        {
          id: "n2",
          title: "Synced",
          updatedAt: Date.now(),
          contentJson: content("Synced", "Listed body"),
        },
      ],
      cache: [
        ["n1", "Draft (local)", content("Draft (local)", "Local edit"), false],
        ["n2", "Synced", content("Synced", "Old cached body"), true],
      ],
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await menu(page, "n1", "Copy as markdown");
    await eventually(async () => (await page.evaluate(() => h().state.copied)).length === 1);
    await menu(page, "n2", "Copy as JSON");
    await eventually(async () => (await page.evaluate(() => h().state.copied)).length === 2);
    const [markdown, json] = await page.evaluate(() => h().state.copied);
    expect(markdown).toBe("# Draft (local)\n\nLocal edit");
    expect(JSON.parse(json)).toEqual({
      title: "Synced",
      body: "Listed body",
      meetings: [],
    });
    await eventually(async () => (await toastTexts(page)).some((t) => t.includes("Copied as JSON")));
  });

  it("exports a note titled with a reserved device name under a safe file name", async () => {
    const page = await open({
      notes: [
        {
          id: "n1",
          title: "CON.txt",
          updatedAt: Date.now(),
          contentJson: [{ type: "p", children: [{ text: "a<b" }] }],
        },
      ],
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await menu(page, "n1", "Export note");
    const dialog = page.getByRole("dialog", { name: "Export" });
    await dialog.getByLabel("HTML").check();
    await dialog.getByRole("button", { name: "Export file" }).click();
    await eventually(async () => (await page.evaluate(() => h().state.downloads)).length === 1);
    const [file] = await page.evaluate(() => h().state.downloads);
    expect(file.name).toBe("_CON.txt.html");
    expect(file.text).toContain("<h1>CON.txt</h1>\n<p>a&lt;b</p>");
  });
});

describe("deleting", () => {
  it("deletes the selection one note after another and stops at the first failure, keeping what was deleted", async () => {
    const page = await open({
      notes: ["a", "b", "c"].map((id) => ({
        id,
        title: `Note ${id}`,
        updatedAt: Date.now(),
        canDelete: true,
      })),
      failDelete: ["b"],
    });
    await page.locator("[data-note-row='c']").waitFor();
    await page.getByLabel("Select all notes").check();
    await page.getByText("3 selected").waitFor();
    await page.locator(".selection-bar").getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete 3 notes?" });
    expect(await confirm.getByText("This will permanently remove all selected notes.").count()).toBe(1);
    await confirm.getByRole("button", { name: "Delete" }).click();
    await eventually(async () => (await toastTexts(page)).some((t) => t.includes("Could not delete b")));
    expect((await calls(page)).filter((c) => c.startsWith("deleteNote"))).toEqual(["deleteNote a", "deleteNote b"]);
    await eventually(async () => (await page.locator("[data-note-row]").count()) === 2);
    // The deleted note left the selection; the two still listed stay selected.
    await page.getByText("2 selected").waitFor();
  });
});

describe("the virtual rows", () => {
  it("draws 10,000 notes with at most 60 rows in the document, and reaches the last by scrolling", async () => {
    const page = await open({
      notes: Array.from({ length: 10_000 }, (_, i) => ({
        id: `n${i}`,
        title: `Note ${i}`,
        updatedAt: Date.now() - i * 1000,
      })),
    });
    await page.locator("[data-note-row='n0']").waitFor();
    expect(await page.locator("[data-note-row]").count()).toBeLessThanOrEqual(60);
    await page.locator(".notes-scroller").evaluate((e) => e.scrollTo({ top: e.scrollHeight }));
    await page.locator("[data-note-row='n9999']").waitFor();
    expect(await page.locator("[data-note-row]").count()).toBeLessThanOrEqual(60);
    await page.locator("[data-note-row='n9999'] .note-title").click();
    await page.locator("#opened").waitFor();
    expect(await page.locator("#opened").textContent()).toBe("n9999 null");
  });
});

describe("sharing", () => {
  it("replaces the row of an address shared again, before the refetch answers", async () => {
    const page = await open({
      notes: [{ id: "n1", title: "Plan", updatedAt: Date.now(), canShare: true }],
      shares: [{ id: "s1", email: "ada@example.test" }],
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await menu(page, "n1", "Share");
    const dialog = page.getByRole("dialog", { name: "Share note" });
    expect(await dialog.locator("h2").textContent()).toBe("Share “Plan”");
    await dialog.locator("[data-share-id='s1']").waitFor();
    const field = dialog.getByPlaceholder("Add people by email");
    const share = dialog.getByRole("button", { name: "Share", exact: true });
    await field.fill("   ");
    expect(await share.isDisabled()).toBe(true);
    // The list's refetch after the share is held: what shows is the cache's own replacement.
    await page.evaluate(() => h().state.hold.add("listShares"));
    await field.fill("  ada@example.test ");
    await share.click();
    await eventually(async () => (await toastTexts(page)).some((t) => t.includes("Shared with ada@example.test")));
    expect(await dialog.locator(".share-name").allTextContents()).toEqual(["Ada Lovelace"]);
    expect(await dialog.locator(".share-email").allTextContents()).toEqual(["ada@example.test"]);
    expect(await field.inputValue()).toBe("");
    expect((await calls(page)).filter((c) => c === "listShares").length).toBe(2);
    await page.evaluate(() => h().release("listShares"));
  });

  it("removes a left note from Shared with me at once, before the refetch answers", async () => {
    const page = await open(
      {
        shared: [
          {
            id: "x1",
            title: "Board minutes",
            owner: { name: "Bob" },
            updatedAt: Date.now(),
          },
          {
            id: "x2",
            title: "Offsite",
            owner: { name: "Cy" },
            updatedAt: Date.now(),
          },
        ],
      },
      { query: "?tab=shared" },
    );
    const row = page.locator("[data-shared-row='x1']");
    await row.waitFor();
    await page.evaluate(() => h().state.hold.add("listSharedWithMe"));
    await row.locator("button[aria-label='Note actions']").click();
    await page.getByRole("menuitem", { name: "Remove from shared" }).click();
    await page
      .getByRole("alertdialog", {
        name: "Remove this note from Shared with me?",
      })
      .getByRole("button", { name: "Remove" })
      .click();
    await row.waitFor({ state: "detached" });
    expect(await page.locator("[data-shared-row]").count()).toBe(1);
    expect(await page.evaluate(() => h().state.calls.filter((c) => c === "listSharedWithMe").length)).toBe(2);
    await eventually(async () => (await toastTexts(page)).some((t) => t.includes("Removed from Shared with me")));
    await page.evaluate(() => h().release("listSharedWithMe"));
  });

  it("switches tabs through the address, replacing the history entry", async () => {
    const page = await open({
      notes: [{ id: "n1", title: "Mine", updatedAt: Date.now() }],
    });
    await page.locator("[data-note-row='n1']").waitFor();
    await page.getByRole("tab", { name: "Shared with me" }).click();
    await page.getByText("Nothing shared with you yet").waitFor();
    expect(await page.evaluate(() => h().path().search)).toBe("?tab=shared");
    await page.getByRole("tab", { name: "Mine" }).click();
    await page.locator("[data-note-row='n1']").waitFor();
    expect(await page.evaluate(() => h().path().search)).toBe("");
  });
});

describe("reading pasted and imported HTML", () => {
  it.each<[string, string, unknown[]]>([
    ["a script is dropped", "<p>safe</p><script>window.pwned = 1</script>", [{ type: "p", children: [{ text: "safe" }] }]],
    ["an event handler is dropped with its image", '<p>x<img src="nope" onerror="window.pwned = 1"></p>', [{ type: "p", children: [{ text: "x" }] }]],
    ["a script link keeps its text only", '<p><a href="javascript:window.pwned=1">click</a></p>', [{ type: "p", children: [{ text: "click" }] }]],
    [
      "a web link, marks, a heading and a list are read",
      '<h2>T</h2><p><b>b</b> <a href="https://x.test/">l</a></p><ul><li>one</li></ul>',
      [
        { type: "h2", children: [{ text: "T" }] },
        {
          type: "p",
          children: [{ bold: true, text: "b" }, { text: " " }, { type: "a", url: "https://x.test/", children: [{ text: "l" }] }],
        },
        {
          type: "p",
          indent: 1,
          listStyleType: "disc",
          children: [{ text: "one" }],
        },
      ],
    ],
    ["nothing readable gives nothing", "<style>p{}</style>   ", []],
  ])("%s", async (_name, html, blocks) => {
    const page = await rig.open("app", "/test/harness/notes.html");
    await page.waitForSelector("#root[data-ready='1']", { state: "attached" });
    expect(await page.evaluate((text) => h().htmlToBlocks(text), html)).toEqual(blocks);
    expect(await page.evaluate(() => "pwned" in window)).toBe(false);
  });
});
