// The analytics' session recording masks the text of every element marked "data-ph-mask": every
// piece of a signed-in user's own content the windows show must sit inside one.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

// The fixture's own content for Ada: her name, address and both workspaces' names.
const kAdaContent = ["Ada Lovelace", "ada@example.test", "Ada's workspace", "Analytical Engines"];

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

// Every text node and field value showing one of `content`, and whether a marked element holds it.
function exposures(page: Page, content: string[]) {
  return page.evaluate((content) => {
    const found: Array<{ text: string; masked: boolean }> = [];
    const shows = (s: string | null) => !!s && content.some((c) => s.includes(c));
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (shows(n.textContent)) found.push({ text: n.textContent!, masked: !!n.parentElement?.closest("[data-ph-mask]") });
    for (const field of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea"))
      if (shows(field.value)) found.push({ text: field.value, masked: !!field.closest("[data-ph-mask]") });
    return found;
  }, content);
}

describe("the analytics mask", () => {
  it("covers the names in the workspace menu and the typed name of a new workspace", async () => {
    const page = await rig.open("app", "/");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    await page.getByRole("button", { name: "Switch workspace" }).click();
    await page.getByRole("menuitem", { name: "Analytical Engines" }).waitFor();
    const menu = await exposures(page, kAdaContent);
    expect(menu.map((s) => s.text)).toEqual(expect.arrayContaining(["Ada Lovelace", "Analytical Engines"]));
    expect(menu.filter((s) => !s.masked)).toEqual([]);
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });

    await page.evaluate(() => (window as unknown as { __zarnTest: { stores: { modal: { getState(): { openModal(n: string): void } } } } }).__zarnTest.stores.modal.getState().openModal("CREATE_WORKSPACE"));
    await page.getByLabel("Workspace name").fill("Analytical Engines");
    const seen = await exposures(page, kAdaContent);
    expect(seen.map((s) => s.text)).toEqual(expect.arrayContaining(["Analytical Engines"]));
    expect(seen.filter((s) => !s.masked)).toEqual([]);
  });

  it("lets the floating bar show nothing of the account unmasked", async () => {
    const page = await rig.open("main");
    await page.locator(".floating-column").waitFor({ state: "attached", timeout: 20_000 });
    const seen = await exposures(page, kAdaContent);
    expect(seen.filter((s) => !s.masked)).toEqual([]);
  });
});
