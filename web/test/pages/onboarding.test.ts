// The onboarding page in the main window on the fake hosted backend: the steps of each entry, the
// permissions that the fake bridge grants on the test's word, the failed request's settings pane,
// the shortcut test on the page clock, and the recording blocker that the tour never adds.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

const kCheck = "plugin:macos-permissions|check_";
const kRequest = "plugin:macos-permissions|request_";
const kAccessibilityPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

// What the fake shell answers for each permission check; a test flips them.
let granted: Record<"accessibility" | "microphone" | "screen_recording", boolean>;

beforeEach(async () => {
  await seedSignedIn(rig);
  granted = { accessibility: true, microphone: true, screen_recording: false };
  for (const name of Object.keys(granted) as (keyof typeof granted)[]) rig.core.answerWith(`${kCheck}${name}_permission`, () => granted[name]);
  rig.core
    .answer("set_recording_blocked", null)
    .answer("reset_renderer_recording_blocks", null)
    .answer("get_audio_devices", [])
    .answer("get_selected_audio_device_id", null)
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("trigger_meeting_job_pass", null);
});

const entry = (state: unknown) => ({ state, version: 0 });

/** A signed-in account that has not been through onboarding, nor answered the intent. */
async function seedFirstRun(): Promise<void> {
  await rig.seedStorage({
    "zarn-auth": entry({ isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: false, workspaceName: null }),
    "zarn-permissions": entry({ hasCompletedOnboarding: false, permissionsGranted: { accessibility: false, microphone: false, screenRecording: false } }),
  });
}

const pathOf = (page: Page) => new URL(page.url()).pathname + new URL(page.url()).search;
const title = (page: Page) => page.locator("h1").innerText();

/** The home page first, then the onboarding page as a link inside the window opens it. */
async function fromHome(search: string): Promise<Page> {
  const page = await rig.open("app", "/");
  await eventually(() => pathOf(page) === "/w_ada/home", 20_000);
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new PopStateEvent("popstate"));
  }, `/onboarding${search}`);
  await page.locator(".onboarding h1").waitFor();
  return page;
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

/** Walks to the end by the quickest button of each step; returns the titles and the last button. */
async function walk(page: Page): Promise<{ titles: string[]; finish: string }> {
  const titles: string[] = [];
  for (;;) {
    const shown = await title(page);
    titles.push(shown);
    const dots = await page.locator(".onboarding-dots li").count();
    if (titles.length === dots) {
      const finish = await page.locator(".onboarding-footer button").last().innerText();
      await button(page, finish).click();
      return { titles, finish };
    }
    if (shown === "What will you dictate most?") await button(page, "Skip").click();
    else if (shown === "Test your shortcut") await button(page, "Skip test").click();
    else await button(page, "Continue").click();
    await eventually(async () => (await title(page)) !== shown);
  }
}

const kTour = ["Dictate anywhere", "Shape your words", "More than dictation", "Your notes, anywhere", "You're all set"];
const kSetup = ["Welcome, Ada", "Test your shortcut", ...kTour];

describe("the onboarding steps", () => {
  it("a first run asks the intent, ends with Get started and lands on the workspace home, onboarded", async () => {
    await seedFirstRun();
    const page = await rig.open("app", "/");
    await eventually(() => pathOf(page) === "/onboarding", 20_000);
    await page.locator(".onboarding h1").waitFor();
    const { titles, finish } = await walk(page);
    expect(titles).toEqual(["What will you dictate most?", ...kSetup]);
    expect(finish).toBe("Get started");
    await eventually(() => pathOf(page) === "/w_ada/home", 20_000);
    const stored = await page.evaluate(() => localStorage.getItem("zarn-permissions") ?? "");
    expect(JSON.parse(stored).state.hasCompletedOnboarding).toBe(true);
  });

  it.each([
    ["settings", "?from=settings", kSetup, "Get started"],
    ["the dock's tour", "?tour=1", kTour, "Done"],
  ])("from %s it skips the intent and goes back where it came from", async (_name, search, steps, last) => {
    const page = await fromHome(search);
    const { titles, finish } = await walk(page);
    expect(titles).toEqual(steps);
    expect(finish).toBe(last);
    await eventually(() => pathOf(page) === "/w_ada/home");
  });

  it("the tour's switches are the settings themselves", async () => {
    const page = await fromHome("?tour=1");
    const enter = page.getByRole("switch", { name: "Enter mode" });
    expect(await enter.isDisabled()).toBe(false);
    await page.getByRole("switch", { name: "Auto paste" }).uncheck();
    await eventually(async () => await enter.isDisabled());
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zarn-settings") ?? "{}").state.autoPaste);
    expect(stored).toBe(false);

    await button(page, "Continue").click();
    const readability = page.getByRole("switch", { name: "Readability mode" });
    await eventually(async () => !(await readability.isDisabled()));
    await readability.check();
    const sent = () => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === "users:updateTranscriptionSettings").map((m) => (m.args as unknown[])[0]);
    await eventually(() => sent().length === 1);
    expect(sent()).toEqual([{ readabilityMode: true }]);
    await eventually(async () => (await readability.isChecked()) && !(await readability.isDisabled()));
  });

  it("the tour's language list replaces a chosen language it lacks by its first, as the settings page does", async () => {
    const page = await fromHome("?tour=1");
    await button(page, "Continue").click();
    const language = page.getByLabel("Language", { exact: true });
    await language.waitFor();
    await page.evaluate(() =>
      (window as unknown as { __zarnTest: { stores: { settings: { getState(): { setAvailableLanguages(v: unknown): void; setLanguage(v: string): void } } } } }).__zarnTest.stores.settings
        .getState()
        .setAvailableLanguages([
          { code: "fr", name: "French", flagCode: "FR" },
          { code: "de", name: "German", flagCode: "DE" },
        ]),
    );
    await eventually(async () => (await language.inputValue()) === "fr");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zarn-settings") ?? "{}").state.language);
    expect(stored).toBe("fr");
  });

  it("the intent's answer sets the account's defaults", async () => {
    await seedFirstRun();
    const page = await rig.open("app", "/");
    await eventually(() => pathOf(page) === "/onboarding", 20_000);
    const next = button(page, "Continue");
    expect(await next.isDisabled()).toBe(true);
    await page.getByRole("radio", { name: /^Technical notes/ }).click();
    await page.getByRole("radio", { name: "With a team" }).click();
    await next.click();
    await eventually(async () => (await title(page)) === "Welcome, Ada");
    const mutations = () => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === "users:updateProfile").map((m) => (m.args as unknown[])[0]);
    await eventually(() => mutations().length === 1);
    expect(mutations()).toEqual([{ profileType: "developer" }]);
    const intent = await page.evaluate(() => JSON.parse(localStorage.getItem("zarn-intent") ?? "{}").state);
    expect(intent).toMatchObject({ intent: "technical", teamMode: "team" });
  });
});

describe("the permissions step", () => {
  /** An onboarded account whose essentials were revoked: the window sends it back to onboarding. */
  async function revoked(): Promise<Page> {
    granted = { accessibility: false, microphone: false, screen_recording: false };
    const page = await rig.open("app", "/");
    await eventually(() => pathOf(page) === "/onboarding", 20_000);
    await eventually(async () => (await title(page)) === "Welcome, Ada");
    return page;
  }
  const card = (page: Page, name: string) => page.getByRole("region", { name });

  it("keeps Continue disabled until both essentials are granted, and starts keyboard monitoring once", async () => {
    const page = await revoked();
    const next = button(page, "Continue");
    expect(await next.isDisabled()).toBe(true);
    granted.microphone = true;
    await button(page, "Refresh status").click();
    await card(page, "Microphone").getByText("Allowed").waitFor();
    expect(await next.isDisabled()).toBe(true);
    expect(rig.core.callsOf("initialize_backend")).toEqual([]);

    granted.accessibility = true;
    await button(page, "Refresh status").click();
    await eventually(async () => !(await next.isDisabled()));
    await eventually(() => rig.core.callsOf("initialize_backend").length === 1);
    await next.click();
    await eventually(async () => (await title(page)) === "Test your shortcut");
    expect(rig.core.callsOf("initialize_backend").map((c) => c.args)).toEqual([{ holdToRecord: false }]);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zarn-permissions") ?? "{}").state.permissionsGranted);
    expect(stored).toEqual({ accessibility: true, microphone: true, screenRecording: false });
  });

  it("opens Continue only on the page's own answer, not on grants stored before they were revoked", async () => {
    granted = { accessibility: false, microphone: false, screen_recording: false };
    // The stored record still says both are granted; the shell takes a while to say they are not.
    for (const name of Object.keys(granted) as (keyof typeof granted)[]) rig.core.answerWith(`${kCheck}${name}_permission`, () => granted[name], 1500);
    const page = await rig.open("app", "/onboarding");
    await eventually(async () => (await title(page)) === "Welcome, Ada");
    expect(await button(page, "Continue").isDisabled()).toBe(true);
    await button(page, "Allow microphone").waitFor();
    expect(await button(page, "Continue").isDisabled()).toBe(true);
  });

  it("a refused request opens the permission's settings pane; a request the shell takes only re-checks", async () => {
    const page = await revoked();
    rig.core.answerWith(`${kRequest}microphone_permission`, () => void (granted.microphone = true), 300);
    await button(page, "Allow microphone").click();
    await card(page, "Microphone").getByText("Waiting for permission…").waitFor();
    await card(page, "Microphone").getByText("Allowed").waitFor();
    expect(rig.core.callsOf("open_system_settings")).toEqual([]);

    rig.core.fail(`${kRequest}accessibility_permission`, "not permitted");
    rig.core.fail("open_system_settings", "Failed to open system settings: this desktop has no such settings pane");
    await button(page, "Allow shortcut access").click();
    await page.getByText("Failed to open system settings").first().waitFor();
    expect(rig.core.callsOf("open_system_settings").map((c) => c.args)).toEqual([{ path: kAccessibilityPane }]);
    await eventually(async () => (await button(page, "Allow shortcut access").isEnabled()) && (await card(page, "Global shortcut").getByText("Waiting for permission…").count()) === 0);
    expect(await button(page, "Continue").isDisabled()).toBe(true);
  });
});

describe("the shortcut test", () => {
  it("ignores text typed before a take and passes on text after one", async () => {
    const page = await fromHome("?from=settings");
    await button(page, "Continue").click();
    await eventually(async () => (await title(page)) === "Test your shortcut");
    const field = page.getByLabel("Dictation test field");
    const status = page.locator(".onboarding-step [role=status]");
    // The page's clock moves only with the test's steps.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    // The clock is the browser context's: it runs again for the tests after this one.
    try {
      await field.fill("typed by hand");
      await page.clock.runFor(5000);
      expect(await title(page)).toBe("Test your shortcut");
      expect(await status.innerText()).toBe("Waiting for your shortcut");
      await field.fill("");

      await button(page, "Start").click();
      await eventually(() => rig.core.callsOf("plugin:event|emit_to").some((c) => c.args.event === "recording-state-shortcut"));
      const asks = rig.core.callsOf("plugin:event|emit_to").filter((c) => c.args.event === "recording-state-shortcut");
      expect(asks.map((c) => [c.args.target, c.args.payload])).toEqual([[{ kind: "AnyLabel", label: "app" }, true]]);

      rig.core.emit("recording-state-update", { phase: "RECORDING" });
      await eventually(async () => (await status.innerText()) === "Listening…");
      rig.core.emit("recording-state-update", { phase: "IDLE" });
      await eventually(async () => (await status.innerText()) === "Waiting for your shortcut");
      await page.clock.runFor(2500);
      await eventually(async () => (await status.innerText()) === "Nothing landed here. Your words are on the clipboard: click the field and press Ctrl+V.");

      await field.pressSequentially("Hello");
      await eventually(async () => (await status.innerText()) === "Zarn inserted your words.");
      await page.clock.runFor(1199);
      expect(await title(page)).toBe("Test your shortcut");
      await page.clock.runFor(1);
      await eventually(async () => (await title(page)) === "Dictate anywhere");
    } finally {
      await page.clock.resume();
    }
  });
});

describe("dictation while the page is open", () => {
  const blocked = () => rig.core.callsOf("set_recording_blocked").filter((c) => c.args.reason === "external-blockers").map((c) => c.args.blocked);
  const stops = () => rig.core.callsOf("plugin:event|emit_to").filter((c) => c.args.event === "recording-state-shortcut" && c.args.payload === false);

  /** The home page with a take running as the main window shares it. */
  async function recordingAtHome(): Promise<Page> {
    const page = await rig.open("app", "/");
    await eventually(() => pathOf(page) === "/w_ada/home", 20_000);
    await eventually(() => blocked().length > 0);
    await page.evaluate(() => {
      const w = window as unknown as { __zarnRecordingState: { phase: string } };
      w.__zarnRecordingState = { ...w.__zarnRecordingState, phase: "RECORDING" };
    });
    return page;
  }
  const open = (page: Page, search: string) =>
    page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new PopStateEvent("popstate"));
    }, `/onboarding${search}`);
  const setPhase = (page: Page, phase: string) =>
    page.evaluate((p) => {
      const w = window as unknown as { __zarnRecordingState: { phase: string } };
      w.__zarnRecordingState = { ...w.__zarnRecordingState, phase: p };
    }, phase);

  it("setup stops the running take, blocks once it is idle, and unblocks when the page goes", async () => {
    const page = await recordingAtHome();
    const before = blocked().length;
    await open(page, "?from=settings");
    await eventually(() => stops().length >= 1);
    expect(blocked().slice(before)).toEqual([]);
    await setPhase(page, "IDLE");
    await eventually(() => blocked().slice(before).includes(true));
    await button(page, "Close").click();
    await eventually(() => pathOf(page) === "/w_ada/home");
    await eventually(() => blocked().at(-1) === false);
  });

  it("the tour leaves a running take alone and adds no blocker", async () => {
    const page = await recordingAtHome();
    const before = blocked().length;
    await open(page, "?tour=1");
    await eventually(async () => (await title(page)) === "Dictate anywhere");
    // Longer than two of the setup's checks.
    await new Promise((r) => setTimeout(r, 3000));
    expect(stops()).toEqual([]);
    expect(blocked().slice(before)).toEqual([]);
  });
});
