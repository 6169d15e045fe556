// The note page in Chromium on the note harness's fake services: what it shows offline, with
// unsent edits, after lost access, for view-only notes that change, and its per-note settings.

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

const h = <T>(page: Page, fn: string, ...args: unknown[]) =>
  page.evaluate(([f, a]) => (new Function("h", "a", `return (${f})(h, ...a)`) as (h: unknown, a: unknown[]) => unknown)((window as unknown as { __harness: unknown }).__harness, a as unknown[]), [fn, args] as const) as Promise<T>;

const p = (text: string) => ({ type: "p", children: [{ text }] });
const title = (text: string) => ({ type: "title", children: [{ text }] });
const pill = (page: Page) => page.getByTestId("note-status");
const editorText = (page: Page) => page.locator("[data-slate-editor='true']").innerText();

/** The harness with its fakes set by `setup`, then the page of note `noteId`. */
async function notePage(noteId: string, setup: string, ...args: unknown[]): Promise<Page> {
  const page = await rig.open("app", "/test/harness/note.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  await h(page, setup, ...args);
  await h(page, "(h, id) => h.mountPage(id)", noteId);
  return page;
}

describe("opening a note", () => {
  it("offline with a cached copy shows it read-only as 'Connection lost - view only', unsent edits kept; online it saves them", async () => {
    const page = await notePage(
      "n1",
      "(h, c) => { h.setOnline(false); h.setServer({ title: 'Old', contentJson: [] }); h.cacheRow('n1', { title: 'Offline', content_json: JSON.stringify(c), synced: false }); }",
      [title("Offline"), p("typed while away")],
    );
    await eventually(async () => (await pill(page).innerText()) === "Connection lost - view only");
    expect(await editorText(page)).toContain("typed while away");
    expect(await page.locator("[data-slate-editor='true']").getAttribute("contenteditable")).toBe("false");
    expect(await h(page, "(h) => h.cached('n1').synced")).toBe(false);
    await h(page, "(h) => h.setOnline(true)");
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    expect(await h(page, "(h) => h.state.saves")).toBe(1);
    expect(await h(page, "(h) => h.cached('n1').synced")).toBe(true);
  });

  it("unsent edits show 'Saving' until the flush confirms them", async () => {
    const page = await notePage("n1", "(h, c) => { h.state.holdFlush = true; h.cacheRow('n1', { title: 'Mine', content_json: JSON.stringify(c), synced: false }); }", [title("Mine"), p("unsent")]);
    await eventually(async () => (await pill(page).innerText()) === "Saving");
    expect(await editorText(page)).toContain("unsent");
    await h(page, "(h) => h.releaseFlushes()");
    await eventually(async () => (await pill(page).innerText()) === "Saved");
  });

  it("an edit goes to the cache as unsent, shows 'Saving', then 'Saved' once sent", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ title: 'Plan', contentJson: c }); }", [title("Plan"), p("")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await page.locator("[data-slate-editor='true'] > *").nth(1).click();
    await h(page, "(h) => { h.state.holdFlush = true; }");
    await page.keyboard.type("hello");
    await eventually(async () => (await pill(page).innerText()) === "Saving");
    // The editor tells its page of a burst of keys once per frame: the last key's text comes with the next.
    await eventually(async () => (await h(page, "(h) => JSON.parse(h.cached('n1').content_json)[1].children[0].text")) === "hello");
    expect(await h(page, "(h) => h.cached('n1').synced")).toBe(false);
    await h(page, "(h) => h.releaseFlushes()");
    await eventually(async () => (await pill(page).innerText()) === "Saved");
  });
});

describe("lost access", () => {
  const kWarning = "You lost access to this note but have unsaved local changes. Your edits are preserved locally.";
  it("with unsent edits keeps the cached row and says so", async () => {
    const page = await notePage("n1", "(h) => { h.setServer({ forbidden: true }); h.cacheRow('n1', { title: 'Kept', content_json: '[]', synced: false }); }");
    await page.getByText("You no longer have access").waitFor();
    await page.getByText("Ask a workspace admin to restore access, or return to your notes.").waitFor();
    await page.getByText(kWarning).waitFor();
    expect(await h(page, "(h) => h.cached('n1') !== null")).toBe(true);
  });

  it("without unsent edits removes the cached row", async () => {
    const page = await notePage("n1", "(h) => { h.setServer({ forbidden: true }); h.cacheRow('n1', { title: 'Gone', content_json: '[]', synced: true }); }");
    await page.getByText("You no longer have access").waitFor();
    await eventually(async () => (await h(page, "(h) => h.cached('n1')")) === null);
    expect(await page.getByText(kWarning).count()).toBe(0);
  });
});

describe("a view-only note", () => {
  it("refetches on each new revision, at most once per 2 s, and shows the new content", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ canEdit: false, isShared: true, contentJson: c, owner: { name: ' Ada ' } }); }", [title("Shared"), p("first")]);
    await eventually(async () => (await pill(page).innerText()) === "Ada");
    const fetches = () => h<number[]>(page, "(h) => h.state.detailFetches");
    const before = (await fetches()).length;
    await h(page, "(h, c) => { h.setServer({ contentJson: c }); h.pushRevision(1); h.pushRevision(2); }", [title("Shared"), p("second")]);
    await eventually(async () => (await editorText(page)).includes("second"));
    await eventually(async () => (await fetches()).length === before + 2, 5000);
    const times = (await fetches()).slice(before);
    expect(times[1] - times[0]).toBeGreaterThanOrEqual(1990);
    expect(times[1] - times[0]).toBeLessThan(3500);
    expect(await page.locator("[data-slate-editor='true']").getAttribute("contenteditable")).toBe("false");
  });
});

describe("display settings", () => {
  it("a text style chosen for one note stays with it and not with another", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await page.getByRole("button", { name: "Note actions" }).click();
    await page.getByRole("menuitemradio", { name: /Mono/ }).click();
    await eventually(async () => (await page.locator(".note-editor").getAttribute("data-text-style")) === "mono");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("zarn-note-settings:n1") ?? "{}").textStyle)).toBe("mono");
    expect(await page.evaluate(() => localStorage.getItem("zarn-note-settings:n2"))).toBeNull();
    await page.close();
    const other = await notePage("n2", "(h, c) => { h.setServer({ contentJson: c }); }", [title("B"), p("b")]);
    await other.waitForSelector(".note-editor");
    expect(await other.locator(".note-editor").getAttribute("data-text-style")).toBe("default");
  });
});

describe("import", () => {
  it("a file that yields nothing says so and changes nothing; a Markdown file is appended", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await page.locator("[data-slate-editor='true']").waitFor();
    const open = async () => {
      await page.getByRole("button", { name: "Note actions" }).click();
      await page.getByRole("menuitem", { name: "Import content" }).click();
      await page.getByText("Choose a file format and import into this note").waitFor();
    };
    await open();
    await page.locator("input[aria-label='Import file']").setInputFiles([{ name: "empty.md", mimeType: "text/markdown", buffer: Buffer.from("  \n\n ") }]);
    await page.getByText("No content found in the imported file").waitFor();
    expect(await editorText(page)).not.toContain("Added");
    await page.locator("input[aria-label='Import file']").setInputFiles([{ name: "more.md", mimeType: "text/markdown", buffer: Buffer.from("## Added\n\nline") }]);
    await page.getByText("Imported successfully").waitFor();
    await page.locator("[data-slate-editor='true'] h2", { hasText: "Added" }).waitFor();
    await eventually(async () => (await editorText(page)).includes("line"));
  });

  it("a Markdown file with a table and a toggle is read as the dialect and saved as those blocks", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    // The editor's chunk loads after the page's header: an import waits until it shows.
    await page.locator("[data-slate-editor='true']").waitFor();
    await page.getByRole("button", { name: "Note actions" }).click();
    await page.getByRole("menuitem", { name: "Import content" }).click();
    const file = ["| Who | Role |", "| --- | --- |", "| Ada | lead |", "", "<details>", "<summary>More</summary>", "\tHidden detail", "</details>"].join("\n");
    await page.locator("input[aria-label='Import file']").setInputFiles([{ name: "table.md", mimeType: "text/markdown", buffer: Buffer.from(file) }]);
    await page.getByText("Imported successfully").waitFor();
    // The toggle starts closed, so its content is in the note but not on screen.
    await page.locator("[data-slate-editor='true'] .slate-td", { hasText: "Ada" }).waitFor();
    await page.locator("[data-slate-editor='true'] .slate-toggle", { hasText: "More" }).waitFor();
    await eventually(async () => (await h<boolean>(page, "(h) => h.cached('n1')?.content_json.includes('toggle') ?? false")));
    const saved = await h<Array<{ type: string; indent?: number; children: unknown[] }>>(page, "(h) => JSON.parse(h.cached('n1').content_json)");
    const plain = (n: unknown): string => (typeof n === "object" && n && "text" in n ? String((n as { text: string }).text) : ((n as { children?: unknown[] }).children ?? []).map(plain).join(""));
    expect(saved.map((b) => `${b.type}${b.indent ? `/${b.indent}` : ""}:${plain(b)}`)).toEqual(["title:A", "p:a", "table:WhoRoleAdalead", "toggle:More", "p/1:Hidden detail"]);
    expect(saved[2].children).toHaveLength(2);
  });
});

describe("the actions menu", () => {
  const toggleNote = [
    title("Plan: Q3"),
    { type: "toggle", children: [{ text: "Risks" }] },
    { type: "p", indent: 1, children: [{ text: "budget" }] },
  ];

  it("Export note offers the export dialog, which saves the note as the dialect's Markdown or as HTML", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ title: 'Plan: Q3', contentJson: c }); }", toggleNote);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    const exportAs = async (format: string) => {
      await page.getByRole("button", { name: "Note actions" }).click();
      await page.getByRole("menuitem", { name: "Export note" }).click();
      const dialog = page.getByRole("dialog", { name: "Export" });
      await dialog.getByText("Choose a format to export this note").waitFor();
      await dialog.getByRole("radio", { name: format }).check();
      await dialog.getByRole("button", { name: "Export file" }).click();
      await dialog.waitFor({ state: "detached" });
    };
    await exportAs("Markdown");
    await exportAs("HTML");
    const downloads = await h<Array<{ name: string; text: string }>>(page, "(h) => h.state.downloads");
    expect(downloads.map((d) => d.name)).toEqual(["Plan_ Q3.md", "Plan_ Q3.html"]);
    expect(downloads[0].text).toBe("# Plan: Q3\n\n<details>\n<summary>Risks</summary>\n\tbudget\n</details>");
    expect(downloads[1].text).toContain("<h1>Plan: Q3</h1>");
  });

  it("Copy as markdown copies the dialect; Share opens the share dialog for this note", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ title: 'Plan: Q3', contentJson: c }); }", toggleNote);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await page.getByRole("button", { name: "Note actions" }).click();
    await page.getByRole("menuitem", { name: "Copy as markdown" }).click();
    await page.getByText("Copied as Markdown").waitFor();
    expect(await h(page, "(h) => h.state.copied")).toEqual(["# Plan: Q3\n\n<details>\n<summary>Risks</summary>\n\tbudget\n</details>"]);
    await page.getByRole("button", { name: "Note actions" }).click();
    await page.getByRole("menuitem", { name: "Share" }).click();
    const dialog = page.getByRole("dialog", { name: "Share note" });
    await dialog.getByText("Share “Plan: Q3”").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("links and publishing", () => {
  const menu = async (page: Page) => {
    await page.getByRole("button", { name: "Note actions" }).click();
    return page.getByRole("menu", { name: "Note actions" });
  };
  const toastShown = (page: Page, text: string) => page.locator("[data-sonner-toast]", { hasText: text }).first().waitFor();

  it("copies the team and public links as the notes list does, through the shell's clipboard when the browser's refuses", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c, publishedAt: 1 }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    const copies: Array<[string, "browser" | "both" | null, string, string]> = [
      ["Copy team link", null, "Team link copied", "https://app.zarn.ai/notes/n1"],
      ["Copy public link", null, "Public link copied", "https://app.zarn.ai/public/n1"],
      ["Copy team link", "browser", "Team link copied", "shell: https://app.zarn.ai/notes/n1"],
      ["Copy public link", "both", "Failed to copy link", ""],
    ];
    for (const [item, fails, shown, copied] of copies) {
      await h(page, "(h, fails) => { h.state.clipboardFails = fails; h.state.copied = []; }", fails);
      await (await menu(page)).getByRole("menuitem", { name: item }).click();
      await toastShown(page, shown);
      expect(await h(page, "(h) => h.state.copied")).toEqual(copied ? [copied] : []);
    }
  });

  it("publishes and unpublishes after the confirmation, and the menu then offers the new state", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    let actions = await menu(page);
    expect(await actions.getByRole("menuitem", { name: "Copy public link" }).isDisabled()).toBe(true);
    await actions.getByRole("menuitem", { name: "Publish" }).click();
    const publish = page.getByRole("alertdialog", { name: "Publish note" });
    await publish.getByText("Anyone with the public link will be able to view this note on the web.", { exact: false }).waitFor();
    await publish.getByRole("button", { name: "Cancel" }).click();
    await publish.waitFor({ state: "detached" });
    expect(await h(page, "(h) => h.state.publishing")).toEqual([]);

    await (await menu(page)).getByRole("menuitem", { name: "Publish" }).click();
    await publish.getByRole("button", { name: "Publish" }).click();
    await toastShown(page, "Note published");
    expect(await h(page, "(h) => h.state.publishing")).toEqual(["publish n1"]);
    // The note's detail is fetched again, and with it the published state.
    actions = await menu(page);
    await actions.getByRole("menuitem", { name: "Unpublish" }).waitFor({ timeout: 5000 });
    expect(await actions.getByRole("menuitem", { name: "Copy public link" }).isEnabled()).toBe(true);
    await actions.getByRole("menuitem", { name: "Unpublish" }).click();
    const unpublish = page.getByRole("alertdialog", { name: "Unpublish note" });
    await unpublish.getByText("The public link will stop working. Teammates can still access this note.").waitFor();
    await unpublish.getByRole("button", { name: "Unpublish" }).click();
    await toastShown(page, "Note unpublished");
    expect(await h(page, "(h) => h.state.publishing")).toEqual(["publish n1", "unpublish n1"]);
  });

  it("refuses to publish while edits are unsent, and says so when the hosted backend refuses", async () => {
    const page = await notePage("n1", "(h, c) => { h.state.holdFlush = true; h.cacheRow('n1', { title: 'A', content_json: JSON.stringify(c), synced: false }); }", [title("A"), p("unsent")]);
    await eventually(async () => (await pill(page).innerText()) === "Saving");
    await (await menu(page)).getByRole("menuitem", { name: "Publish" }).click();
    await toastShown(page, "Wait for the note to sync before publishing.");
    expect(await page.getByRole("alertdialog").count()).toBe(0);

    await h(page, "(h) => { h.releaseFlushes(); h.state.failPublishing = true; }");
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await (await menu(page)).getByRole("menuitem", { name: "Publish" }).click();
    await page.getByRole("alertdialog", { name: "Publish note" }).getByRole("button", { name: "Publish" }).click();
    await toastShown(page, "Could not publish note");

    await h(page, "(h) => { h.state.failPublishing = false; }");
    expect(await h(page, "(h) => h.state.publishing")).toEqual([]);
  });

  it("refuses to unpublish offline", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c, publishedAt: 1 }); }", [title("A"), p("a")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await h(page, "(h) => h.setOnline(false)");
    await eventually(async () => (await pill(page).innerText()) === "Connection lost - view only");
    await (await menu(page)).getByRole("menuitem", { name: "Unpublish" }).click();
    await toastShown(page, "Reconnect to unpublish this note.");
    expect(await page.getByRole("alertdialog").count()).toBe(0);
    expect(await h(page, "(h) => h.state.publishing")).toEqual([]);
  });
});

describe("search within the note page", () => {
  it("Ctrl+F opens the note's search with the focus outside the note, but not while a dialog holds it", async () => {
    const page = await notePage("n1", "(h, c) => { h.setServer({ contentJson: c }); }", [title("A"), p("apple and apple")]);
    await eventually(async () => (await pill(page).innerText()) === "Saved");
    await page.locator("[data-slate-editor='true']").waitFor();
    const bar = page.getByRole("search");

    await page.getByRole("button", { name: "Note actions" }).focus();
    await page.keyboard.press("Control+F");
    await bar.waitFor();
    await page.keyboard.type("apple");
    await page.getByText("1 of 2").waitFor();
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });

    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Control+F");
    await bar.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search note");
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Note actions" }).click();
    await page.getByRole("menuitem", { name: "Import content" }).click();
    await page.getByRole("dialog", { name: "Import" }).getByRole("button", { name: "Cancel" }).focus();
    // Heard after the page's own listener: whether that one took the key.
    await page.evaluate(() => window.addEventListener("keydown", (e) => ((window as unknown as { taken: boolean }).taken = e.defaultPrevented)));
    await page.keyboard.press("Control+F");
    expect(await page.evaluate(() => (window as unknown as { taken: boolean }).taken)).toBe(false);
    expect(await bar.count()).toBe(0);
  });
});
