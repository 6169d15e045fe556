// The settings page on the fake hosted backend: Ctrl+comma from a team workspace, the style flags'
// optimistic updates, the rows that follow other settings, the dictation controls' failures, the
// assistant rows, and the profile dialog's photo limit.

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

// Records the page's unhandled rejections from before its first script.
const kRejectionRecorder = `window.__rejections = []; window.addEventListener("unhandledrejection", (e) => window.__rejections.push(String(e.reason)));`;

type SettingsProbe = { __zarnTest: { stores: { settings: { getState(): Record<string, unknown> & { setAvailableLanguages(v: unknown): void } } } } };
const settingsState = (page: Page, field: string) => page.evaluate((f) => (window as unknown as SettingsProbe).__zarnTest.stores.settings.getState()[f], field);

const offerLanguages = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as SettingsProbe).__zarnTest.stores.settings.getState().setAvailableLanguages([
      { code: "en", name: "English", flagCode: "GB" },
      { code: "de", name: "German", flagCode: "DE" },
    ]),
  );

/** The option a flagged selector shows. */
const shown = (page: Page, selector: string) => page.getByRole("combobox", { name: selector }).locator("[data-flag-option]").innerText();

/** Picks an option of one of the page's flagged selectors. */
async function choose(page: Page, selector: string, option: string): Promise<void> {
  await page.getByRole("combobox", { name: selector }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
  await eventually(async () => (await shown(page, selector)) === option);
}

const openPanel = (page: Page, title: string) => page.getByRole("button", { name: new RegExp(`^${title}`) }).click();
const mutations = (path: string) => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === path).map((m) => (m.args as unknown[])[0]);

describe("the settings shortcut", () => {
  it("makes the personal workspace current when pressed in a team workspace", async () => {
    const page = await rig.open("app", "/");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    await page.getByRole("button", { name: "Switch workspace" }).click();
    await page.getByRole("menuitem", { name: "Analytical Engines" }).click();
    await eventually(() => new URL(page.url()).pathname === "/w_team/home");

    await page.keyboard.press("Control+Comma");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/settings");
    await page.getByText("Customize your Zarn experience.").waitFor();
    const stores = await page.evaluate(() => {
      const t = (window as unknown as { __zarnTest: { stores: Record<string, { getState(): Record<string, unknown> }> } }).__zarnTest.stores;
      const { currentWorkspace } = t.workspace.getState() as { currentWorkspace: { id: string } | null };
      const { workspaceName, isWorkspaceOwner } = t.auth.getState();
      return { current: currentWorkspace?.id, workspaceName, isWorkspaceOwner };
    });
    expect(stores).toEqual({ current: "w_ada", workspaceName: "Ada's workspace", isWorkspaceOwner: true });
    // The dock follows: no Members link outside a team workspace.
    await eventually(async () => (await page.getByRole("navigation", { name: "Workspace" }).getByRole("link", { name: "Members" }).count()) === 0);
  });
});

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
    await offerLanguages(page);
    await choose(page, "Language", "English");
    await page.getByLabel("English accent").waitFor();
    await choose(page, "Language", "German");
    await eventually(async () => (await page.getByLabel("English accent").count()) === 0);
  });

  it("shows a flag beside each language and accent, named by its text alone", async () => {
    const page = await settingsPage();
    await page.route("**/flags/m/*.svg", (route) => route.fulfill({ contentType: "image/svg+xml", body: '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="15"/>' }));
    await openPanel(page, "Dictation");
    await offerLanguages(page);
    await choose(page, "Language", "English");
    const flagsOf = async (label: string) => {
      await page.getByRole("combobox", { name: label }).click();
      const options = page.getByRole("option");
      await options.first().waitFor();
      const seen = await options.evaluateAll((items) =>
        items.map((o) => ({ name: o.textContent, flags: [...o.querySelectorAll("img")].map((i) => ({ src: i.getAttribute("src"), alt: i.getAttribute("alt") })) })),
      );
      await page.keyboard.press("Escape");
      return seen;
    };
    expect(await flagsOf("Language")).toEqual([
      { name: "English", flags: [{ src: "/flags/m/GB.svg", alt: "" }] },
      { name: "German", flags: [{ src: "/flags/m/DE.svg", alt: "" }] },
    ]);
    const accents = await flagsOf("English accent");
    expect(accents.slice(0, 3)).toEqual([
      { name: "Automatic", flags: [] },
      { name: "American", flags: [{ src: "/flags/m/US.svg", alt: "" }] },
      { name: "British", flags: [{ src: "/flags/m/GB-UKM.svg", alt: "" }] },
    ]);
    await choose(page, "English accent", "Irish");
    expect(await settingsState(page, "englishAccent")).toBe("irish");
    expect(await shown(page, "English accent")).toBe("Irish");
  });

  it("draws one microphone test, and a refused shortcut says so and keeps the old one", async () => {
    rig.core.answer("set_recording_blocked", null).fail("set_recording_shortcut", "Shortcut is already in use");
    const page = await settingsPage();
    await openPanel(page, "Dictation");
    await page.getByRole("button", { name: "Change recording shortcut" }).waitFor();
    expect(await page.getByRole("button", { name: "Start mic test" }).count()).toBe(1);

    const before = await page.getByRole("button", { name: "Change recording shortcut" }).innerText();
    await page.getByRole("button", { name: "Change recording shortcut" }).click();
    await page.getByText("Press your shortcut").waitFor();
    await page.keyboard.press("Control+KeyK");
    await page.getByText("Failed to update shortcut").waitFor();
    expect(rig.core.callsOf("set_recording_shortcut").map((c) => c.args.config)).toEqual([{ key: "k", modifiers: ["control"] }]);
    expect(await page.getByRole("button", { name: "Change recording shortcut" }).innerText()).toBe(before);
  });

  it("lets a refused fall-back microphone go without an unhandled rejection", async () => {
    rig.core
      .answer("get_audio_devices", [{ id: "usb", name: "USB Audio", isDefault: true }])
      .answer("get_selected_audio_device_id", "unplugged")
      .fail("set_audio_device", "Device is busy");
    const page = await rig.open("app", "/", { init: kRejectionRecorder });
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    await page.keyboard.press("Control+Comma");
    await openPanel(page, "Dictation");
    await eventually(() => rig.core.callsOf("set_audio_device").length === 1);
    await page.getByRole("combobox", { name: "Microphone", exact: true }).waitFor();
    // The rejection event comes a task after the promise settles: give it a round trip.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    expect(await page.evaluate(() => (window as unknown as { __rejections: string[] }).__rejections)).toEqual([]);
    expect(await settingsState(page, "selectedAudioDeviceId")).toBeNull();
  });

  it("connects an assistant from its own section", async () => {
    const page = await settingsPage();
    await openPanel(page, "AI assistants");
    const section = page.locator("#panel-assistants");
    await section.getByText("https://app.zarn.ai/mcp", { exact: true }).waitFor();
    rig.core.answer("plugin:opener|open_url", null);
    await section.getByRole("button", { name: "Manage" }).click();
    await eventually(() => rig.core.callsOf("plugin:opener|open_url").length === 1);
    expect(rig.core.callsOf("plugin:opener|open_url")[0].args.url).toBe("https://app.zarn.ai/connections");
    rig.core.answer("plugin:clipboard-manager|write_text", null);
    await section.getByRole("group", { name: "Server URL" }).getByRole("button", { name: "Copy URL" }).click();
    await section.getByRole("button", { name: "Copied" }).waitFor();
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
