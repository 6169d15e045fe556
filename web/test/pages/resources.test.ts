// The vocabulary and snippets pages over the fake hosted backend: adding, editing and deleting
// through their dialogs, the list's states and search, and the toggles.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

const db = () => rig.backend!.db;
const received = (udfPath: string) => rig.backend!.received.filter((m) => JSON.stringify(m).includes(`"${udfPath}"`)).length;
let analytics: string[] = [];

beforeEach(async () => {
  await seedSignedIn(rig);
  rig.core.answer("plugin:clipboard-manager|write_text", null);
  analytics = [];
});

const kTeam = { id: "w_team", name: "Analytical Engines", type: "TEAM", owner: { id: "u_ada", name: "Ada Lovelace", email: "ada@example.test", avatarUrl: null }, _count: { members: 2 } };

/** One more entry in the windows' local storage, beside the signed-in ones. */
async function setStorage(key: string, value: unknown) {
  const page = await rig.open("app", "/test/harness/events.html");
  await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, JSON.stringify(value)] as const);
  await page.close();
}

function addWord(over: Record<string, unknown> = {}) {
  const n = db().dictionaryWords.length + 1;
  db().dictionaryWords.push({ _id: `dw_${n}`, workspaceId: "w_ada", createdById: "u_ada", word: `Word${n}`, soundsLike: null, isCorrection: false, isActive: true, isShared: false, createdAt: 1, ...over });
}

function addSnippet(over: Record<string, unknown> = {}) {
  const n = db().snippets.length + 1;
  db().snippets.push({ _id: `sn_${n}`, workspaceId: "w_ada", createdById: "u_ada", text: `phrase ${n}`, expansion: `Expansion ${n}`, title: `Title ${n}`, isActive: true, isShared: false, ...over });
}

async function open(path: string, options: { init?: string } = {}): Promise<Page> {
  const page = await rig.open("app", path, options);
  page.on("console", (m) => {
    if (m.text().startsWith("[Analytics] capture")) analytics.push(m.text());
  });
  await page.getByRole("heading", { name: /^Your (vocabulary|snippets)$/ }).waitFor({ timeout: 20_000 });
  return page;
}

const rows = (page: Page) => page.locator("tr[data-id]");
const rowTexts = async (page: Page) => (await rows(page).locator("td:nth-child(2)").allTextContents()).map((t) => t.trim());
const dialog = (page: Page) => page.getByRole("dialog");
const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").getByText(text, { exact: true }).first().waitFor();

describe("the vocabulary page", () => {
  it("adds a word from the empty state, refusing a blank word and a correction without its misspelling", async () => {
    const page = await open("/w_ada/vocabulary");
    await page.getByRole("heading", { name: "No words yet" }).waitFor();
    await page.getByText("Add words to help Zarn recognize specific terms, names, and phrases.").waitFor();
    await page.locator(".empty-state").getByRole("button", { name: "New word" }).click();
    await dialog(page).getByRole("heading", { name: "Add to vocabulary" }).waitFor();

    await dialog(page).getByRole("button", { name: "Add word" }).click();
    await dialog(page).getByRole("alert").getByText("Word is required").waitFor();

    const correction = dialog(page).getByRole("switch", { name: /Correct a misspelling/ });
    await correction.check();
    await dialog(page).getByLabel("Correct spelling", { exact: true }).fill("  Kubernetes ");
    await dialog(page).getByRole("button", { name: "Add word" }).click();
    await dialog(page).getByRole("alert").getByText("Sounds like is required for corrections").waitFor();
    await dialog(page).getByLabel(/Sounds like/).fill("cooper netties");
    // Off and on again, the misspelling starts over.
    await correction.uncheck();
    expect(await dialog(page).getByLabel(/Sounds like/).count()).toBe(0);
    await correction.check();
    expect(await dialog(page).getByLabel(/Sounds like/).inputValue()).toBe("");
    await dialog(page).getByLabel(/Sounds like/).fill(" cooper netties ");
    await dialog(page).getByLabel("Correct spelling", { exact: true }).press("Enter");

    await toast(page, "Word added to vocabulary");
    await eventually(async () => (await dialog(page).count()) === 0);
    expect(db().dictionaryWords).toMatchObject([
      { workspaceId: "w_ada", word: "Kubernetes", soundsLike: "cooper netties", isCorrection: true, isActive: true, isShared: false },
    ]);
    await eventually(async () => JSON.stringify(await rowTexts(page)) === '["Kubernetes"]');
    await page.getByText("1 total").waitFor();
    const stored = await page.evaluate(() => ({
      setup: (JSON.parse(localStorage.getItem("zarn-analytics") ?? "{}") as { state?: { setupItemsDone?: string[] } }).state?.setupItemsDone ?? [],
      words: localStorage.getItem("zarn-dictionary-words") ?? "",
    }));
    expect(stored.setup).toContain("dictionary_word");
    expect(stored.words).toContain("Kubernetes");
    expect(analytics.some((a) => a.includes("dictionary_word_created"))).toBe(true);
  });

  it("edits a word, and keeps the dialog and its values when the update fails", async () => {
    addWord({ word: "Zarn", soundsLike: "zaarn", isCorrection: true });
    const page = await open("/w_ada/vocabulary");
    await rows(page).first().getByRole("button", { name: "Edit" }).click();
    await dialog(page).getByRole("heading", { name: "Edit vocabulary word" }).waitFor();
    expect(await dialog(page).getByLabel(/Sounds like/).inputValue()).toBe("zaarn");
    await dialog(page).getByLabel("Correct spelling", { exact: true }).fill("Zarn AI");

    rig.backend!.failNext("dictionaryWords:update", { message: "Server error" });
    await dialog(page).getByRole("button", { name: "Save changes" }).click();
    await toast(page, "Could not update word. Please try again.");
    expect(await dialog(page).getByLabel("Correct spelling", { exact: true }).inputValue()).toBe("Zarn AI");
    expect(db().dictionaryWords[0].word).toBe("Zarn");

    await dialog(page).getByRole("button", { name: "Save changes" }).click();
    await toast(page, "Word updated");
    await eventually(async () => (await dialog(page).count()) === 0);
    expect(db().dictionaryWords[0]).toMatchObject({ word: "Zarn AI", soundsLike: "zaarn", isCorrection: true });
    await eventually(async () => JSON.stringify(await rowTexts(page)) === '["Zarn AI"]');
  });

  it("deletes a word, counts one another device removed as deleted, and stops at any other failure", async () => {
    addWord({ word: "Zarn" });
    addWord({ word: "Gone" });
    addWord({ word: "Kept" });
    addWord({ word: "Extra" });
    const page = await open("/w_ada/vocabulary");
    await page.getByText("4 total").waitFor();
    const remove = async (word: string) => {
      await rows(page).filter({ hasText: word }).getByRole("button", { name: "Delete" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    };

    await rows(page).filter({ hasText: "Zarn" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("heading", { name: "Delete word?" }).waitFor();
    await page.getByText('This will permanently remove "Zarn" from your vocabulary.').waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await toast(page, "Word deleted");
    await page.getByText("3 total").waitFor();

    // Removed elsewhere; the page still lists it.
    db().dictionaryWords = db().dictionaryWords.filter((w) => w.word !== "Gone");
    await remove("Gone");
    await toast(page, "Word deleted");
    await page.getByText("2 total").waitFor();
    expect(analytics.filter((a) => a.includes("dictionary_word_deleted"))).toHaveLength(2);

    // A failure whose text says something else is not found is a failure.
    rig.backend!.failNext("dictionaryWords:remove", { message: "Workspace not found" });
    await remove("Kept");
    await page.locator("[data-sonner-toast]").getByText(/Workspace not found/).waitFor();
    expect(analytics.filter((a) => a.includes("dictionary_word_deleted"))).toHaveLength(2);
    expect(db().dictionaryWords.map((w) => w.word)).toEqual(["Kept", "Extra"]);
    expect(await rowTexts(page)).toEqual(["Kept", "Extra"]);

    // The selection: both, then the bulk texts.
    await page.getByRole("checkbox", { name: "Select all words" }).check();
    await page.locator(".selection-bar").getByText("2 selected").waitFor();
    await page.locator(".selection-bar").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("heading", { name: "Delete 2 words?" }).waitFor();
    await page.getByText("This will permanently remove the selected words from your vocabulary.").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await toast(page, "2 words deleted");
    expect(db().dictionaryWords).toEqual([]);
    await page.getByRole("heading", { name: "No words yet" }).waitFor();
    expect(await page.locator(".selection-bar").count()).toBe(0);
  });

  it("searches the word and its misspelling, marks the matches, and clears a search that finds nothing", async () => {
    addWord({ word: "Kubernetes", soundsLike: "cooper netties", isCorrection: true });
    addWord({ word: "Zarn" });
    addWord({ word: "Ada", soundsLike: "aider", isCorrection: true });
    const page = await open("/w_ada/vocabulary");
    await page.getByText("3 total").waitFor();
    const search = page.getByPlaceholder("Search vocabulary…");

    await page.keyboard.press("Control+f");
    await eventually(() => search.evaluate((el) => el === document.activeElement));
    await page.keyboard.type(" NETT");
    await page.getByText("1 of 3").waitFor();
    expect(await rowTexts(page)).toEqual(["Kubernetes"]);
    expect(await rows(page).locator("mark").allTextContents()).toEqual(["nett"]);

    await search.fill("zz");
    await page.getByRole("heading", { name: "No matches" }).waitFor();
    await page.getByText("Try a different word or pronunciation.").waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();
    await page.getByText("3 total").waitFor();
    expect(await search.inputValue()).toBe("");
  });

  it("offers Try again after a failed load, and shows the stored list with the network off", async () => {
    db().outages.push({ _id: "dictionaryWords" });
    let page = await open("/w_ada/vocabulary");
    await page.getByRole("heading", { name: "Failed to load vocabulary" }).waitFor();
    await page.getByText("There was an error loading your vocabulary. Please try again.").waitFor();
    db().outages = [];
    addWord({ word: "Zarn" });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("1 total").waitFor();
    expect(await rowTexts(page)).toEqual(["Zarn"]);

    // The list fetched above is kept for offline use.
    await rig.closeWindows();
    const lists = received("dictionaryWords:list");
    page = await open("/w_ada/vocabulary", {
      init: `Object.defineProperty(Navigator.prototype, "onLine", { get: () => false, configurable: true });`,
    });
    await page.getByText("1 total").waitFor();
    expect(await rowTexts(page)).toEqual(["Zarn"]);
    expect(received("dictionaryWords:list")).toBe(lists);
  });

  it("switches a word off at once, and back when the change fails", async () => {
    addWord({ word: "Zarn" });
    const page = await open("/w_ada/vocabulary");
    const enabled = rows(page).first().getByRole("switch", { name: "Enabled" });
    await enabled.waitFor();

    rig.backend!.functionLatencyMs.set("dictionaryWords:update", 600);
    await enabled.uncheck();
    expect(await enabled.isChecked()).toBe(false);
    expect(await enabled.isDisabled()).toBe(true);
    await toast(page, "Word disabled");
    expect(db().dictionaryWords[0].isActive).toBe(false);
    await eventually(() => enabled.isEnabled());

    rig.backend!.functionLatencyMs.clear();
    rig.backend!.failNext("dictionaryWords:update", { message: "Server error" });
    await enabled.click();
    await page.locator("[data-sonner-toast]").getByText(/Server error/).waitFor();
    await eventually(async () => !(await enabled.isChecked()));
    expect(db().dictionaryWords[0].isActive).toBe(false);
  });

  it("in a team workspace shows who created each word and lets only its creator share it", async () => {
    await setStorage("zarn-workspace", { state: { currentWorkspace: kTeam, personalWorkspaceId: "w_ada" }, version: 0 });
    addWord({ workspaceId: "w_team", word: "Mine" });
    addWord({ workspaceId: "w_team", word: "Bobs", createdById: "u_bob" });
    const page = await open("/w_team/vocabulary");
    await page.getByText("2 total").waitFor();
    expect(await page.locator("th").allTextContents()).toEqual(["Select all words", "Word", "Sounds like", "Created by", "Shared", "Enabled", ""]);
    expect((await rows(page).locator(".created-by").allTextContents()).map((t) => t.trim())).toEqual(["AYou", "BBob"]);
    const shared = rows(page).getByRole("switch", { name: "Shared" });
    expect(await shared.evaluateAll((els) => els.map((e) => (e as HTMLInputElement).disabled))).toEqual([false, true]);
    await shared.first().check();
    await toast(page, "Word shared");
    expect(db().dictionaryWords.map((w) => w.isShared)).toEqual([true, false]);
  });
});

describe("the snippets page", () => {
  it("creates a snippet with its replacement's trailing blanks cut and leading ones kept, and copies a replacement", async () => {
    const page = await open("/w_ada/snippets");
    await page.getByRole("heading", { name: "No snippets yet" }).waitFor();
    await page.locator(".empty-state").getByRole("button", { name: "New snippet" }).click();
    await dialog(page).getByRole("heading", { name: "New snippet" }).waitFor();

    await dialog(page).getByRole("button", { name: "Create snippet" }).click();
    await dialog(page).getByRole("alert").getByText("Listen for text is required").waitFor();
    await dialog(page).getByLabel("Listen for").fill(" My sig ");
    await dialog(page).getByLabel("And replace it with").fill(" \n ");
    await dialog(page).getByRole("button", { name: "Create snippet" }).click();
    await dialog(page).getByRole("alert").getByText("Replacement text is required").waitFor();

    // Enter in the replacement is a new line, not a submit.
    const replacement = dialog(page).getByLabel("And replace it with");
    await replacement.fill("  Best,");
    await replacement.press("Enter");
    await replacement.pressSequentially("  Ada  ");
    await replacement.press("Enter");
    expect(await dialog(page).count()).toBe(1);
    await dialog(page).getByRole("button", { name: "Create snippet" }).click();

    await toast(page, "Snippet created");
    expect(db().snippets).toMatchObject([{ workspaceId: "w_ada", text: "My sig", expansion: "  Best,\n  Ada", title: "My sig", isActive: true, isShared: false }]);
    const stored = await page.evaluate(
      () => (JSON.parse(localStorage.getItem("zarn-analytics") ?? "{}") as { state?: { setupItemsDone?: string[] } }).state?.setupItemsDone ?? [],
    );
    expect(stored).toContain("snippet");

    const cell = rows(page).first().locator(".copy-cell");
    await cell.waitFor();
    await cell.click();
    await toast(page, "Copied to clipboard");
    expect(rig.core.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual(["  Best,\n  Ada"]);
    rig.core.fail("plugin:clipboard-manager|write_text", "clipboard unavailable");
    await cell.focus();
    await page.keyboard.press("Enter");
    await toast(page, "Failed to copy value");
  });

  it("edits a snippet keeping its title, and deletes it with the snippet texts", async () => {
    addSnippet({ text: "my sig", expansion: "Best, Ada", title: "Signature" });
    addSnippet();
    const page = await open("/w_ada/snippets");
    await page.getByText("2 total").waitFor();
    await rows(page).filter({ hasText: "my sig" }).getByRole("button", { name: "Edit" }).click();
    await dialog(page).getByRole("heading", { name: "Edit snippet" }).waitFor();
    expect(await dialog(page).getByLabel("And replace it with").inputValue()).toBe("Best, Ada");
    await dialog(page).getByLabel("Listen for").fill("sign off");
    await dialog(page).getByRole("button", { name: "Save changes" }).click();
    await toast(page, "Snippet updated");
    expect(db().snippets[0]).toMatchObject({ text: "sign off", expansion: "Best, Ada", title: "Signature" });

    await rows(page).filter({ hasText: "sign off" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("heading", { name: "Delete snippet?" }).waitFor();
    await page.getByText("This will permanently remove this snippet.").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await toast(page, "Snippet deleted");
    expect(db().snippets.map((s) => s._id)).toEqual(["sn_2"]);
    await page.getByText("1 total").waitFor();
    expect(analytics.filter((a) => a.includes("snippet_deleted"))).toHaveLength(1);
  });
});
