// The settings page on the fake hosted backend: the style flags' optimistic updates, the rows that
// follow other settings, and the profile dialog's photo limit.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";


let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

async function settingsPage(): Promise<Page> {
  const page = await rig.open("app", "/");
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await page.keyboard.press("Control+Comma");
  await eventually(() => new URL(page.url()).pathname === "/w_ada/settings");
  await page.getByText("Customize your Zarn experience.").waitFor();
  return page;
}

const openPanel = (page: Page, title: string) => page.getByRole("button", { name: new RegExp(`^${title}`) }).click();
const mutations = (path: string) => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === path).map((m) => (m.args as unknown[])[0]);

describe("the settings page", () => {
  it("shows a style flag at once, sends it alone, and puts it back with the error when the call fails", async () => {
    const page = await settingsPage();
    await openPanel(page, "Output");
    const lowercase = page.getByRole("switch", { name: "Lowercase mode" });
    await eventually(async () => !(await lowercase.isDisabled()));
    await lowercase.check();
    await eventually(() => mutations("users:updateTranscriptionSettings").length === 1);
    expect(mutations("users:updateTranscriptionSettings")).toEqual([{ lowercaseMode: true }]);
    await eventually(async () => (await lowercase.isChecked()) && !(await lowercase.isDisabled()));

    rig.backend!.functionLatencyMs.set("users:updateTranscriptionSettings", 600);
    rig.backend!.failNext("users:updateTranscriptionSettings", { message: "offline" });
    const ramble = page.getByRole("switch", { name: "Ramble mode" });
    await ramble.check();
    // Shown before the answer, with the saving notice; back off with the toast after it.
    expect(await ramble.isChecked()).toBe(true);
    await page.getByText("Saving changes…").waitFor();
    await page.getByText("Failed to update settings. Please try again.").waitFor();
    await eventually(async () => !(await ramble.isChecked()));
    expect(await lowercase.isChecked()).toBe(true);
  });

  it("sends the default output style as null and keeps the chosen card", async () => {
    const page = await settingsPage();
    await openPanel(page, "Output");
    await page.getByRole("radio", { name: /^Developer/ }).click();
    await eventually(async () => (await page.getByRole("radio", { name: /^Developer/ }).getAttribute("aria-checked")) === "true");
    await eventually(async () => !(await page.getByRole("radio", { name: /^Default/ }).isDisabled()));
    await page.getByRole("radio", { name: /^Default/ }).click();
    await eventually(() => mutations("users:updateProfile").length === 2);
    expect(mutations("users:updateProfile")).toEqual([{ profileType: "developer" }, { profileType: null }]);
  });

  it("ties edit mode to screen context and the accent row to English", async () => {
    const page = await settingsPage();
    await openPanel(page, "Behavior");
    const screen = page.getByRole("switch", { name: "Screen Context" });
    const edit = page.getByRole("switch", { name: "Edit mode" });
    if (!(await screen.isChecked())) await screen.check();
    await eventually(async () => !(await edit.isDisabled()));
    await screen.uncheck();
    await eventually(async () => await edit.isDisabled());
    await page.getByText("Turn on Screen Context to use edit mode. It reads your selection.").waitFor();

    await openPanel(page, "Dictation");
    await page.evaluate(() =>
      (window as unknown as { __zarnTest: { stores: { settings: { getState(): { setAvailableLanguages(v: unknown): void; setLanguage(v: string): void } } } } }).__zarnTest.stores.settings
        .getState()
        .setAvailableLanguages([
          { code: "en", name: "English", flagCode: "GB" },
          { code: "de", name: "German", flagCode: "DE" },
        ]),
    );
    await page.getByLabel("Language").selectOption("en");
    await page.getByLabel("English accent").waitFor();
    await page.getByLabel("Language").selectOption("de");
    await eventually(async () => (await page.getByLabel("English accent").count()) === 0);
  });

  it("caps the hourly rate and refuses a third decimal as it is typed", async () => {
    const page = await settingsPage();
    await openPanel(page, "Time saved");
    const rate = page.getByLabel("Hourly rate");
    await rate.pressSequentially("12.345");
    expect(await rate.inputValue()).toBe("12.34");
    await rate.fill("20000");
    await rate.press("Enter");
    await eventually(async () => (await rate.inputValue()) === "10000");
    const stored = await page.evaluate(() => (window as unknown as { __zarnTest: { stores: { settings: { getState(): { hourlyRate: number } } } } }).__zarnTest.stores.settings.getState().hourlyRate);
    expect(stored).toBe(10000);
  });

  it("takes a photo of exactly 5 MB and refuses one byte more, uploading nothing for it", async () => {
    const page = await settingsPage();
    await page.getByRole("button", { name: "Edit profile" }).click();
    await page.getByText("Update profile").first().waitFor();
    const picker = page.getByLabel("Profile photo file");
    const limit = 5 * 1024 * 1024;
    await picker.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(limit + 1) });
    await page.getByText("Image must be less than 5MB").waitFor();
    const actions = () => rig.backend!.received.filter((m) => m.type === "Action" && m.udfPath === "users:uploadProfileImage").length;
    expect(actions()).toBe(0);
    await picker.setInputFiles({ name: "ok.png", mimeType: "image/png", buffer: Buffer.alloc(limit) });
    await page.getByText("Profile image updated").waitFor();
    expect(actions()).toBe(1);
    expect(mutations("users:updateProfile")).toEqual([{ avatarUrl: "https://objects.test/avatars/u_ada.png" }]);
  });
});
