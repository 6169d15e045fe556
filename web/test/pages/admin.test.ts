// The admin console beside the floating bar: its simulated events reach the bar's page, the
// meeting preview is locked while a meeting records, the deep-link tester goes through the main
// window's own handler, and the live context panel stops following when paused.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { parseRecordingState } from "../../src/recording/state-record";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

beforeEach(async () => {
  await seedSignedIn(rig);
  rig.core
    .answer("get_floating_bar_display", { style: "compact", notchWidth: null })
    .answer("set_floating_bar_expanded", null)
    .answer("get_audio_devices", [])
    .answer("get_selected_audio_device_id", null)
    .answer("get_start_at_login", false)
    .answer("plugin:opener|open_url", null)
    .answer("ax_get_cached_context", { capturedAt: 0 });
});

async function adminTab(tab: string): Promise<Page> {
  const page = await rig.open("app", "/w_ada/admin");
  await page.getByRole("heading", { name: "Admin console" }).waitFor();
  await page.getByRole("tab", { name: tab }).click();
  return page;
}

async function openBar(): Promise<Page> {
  const bar = await rig.open("main");
  await bar.locator(".floating-bar").waitFor();
  await eventually(() => rig.core.listenersOf("floating-island-notification") > 0 && rig.core.listenersOf("floating-meeting-preview") > 0);
  return bar;
}

// The console's own calls: the bar's page shows itself too, on its own schedule.
const consoleShows = () => rig.core.callsOf("show_floating_bar").filter((c) => c.window === "app").length;
const previews = () => rig.core.callsOf("plugin:event|emit_to").filter((c) => c.args.event === "floating-meeting-preview").map((c) => c.args.payload);

describe("the admin console", () => {
  it("sends its simulated island notification and meeting preview to the floating bar's page", async () => {
    const bar = await openBar();
    const page = await adminTab("Meeting");
    await page.getByRole("group", { name: "Floating Island" }).getByRole("button", { name: "Error" }).click();
    const island = bar.locator(".floating-island");
    await island.getByRole("heading", { name: "Needs attention" }).waitFor();
    expect(await island.getAttribute("data-tone")).toBe("error");
    await island.getByText("This island surface can now carry short Zarn status").waitFor();

    const shown = consoleShows();
    await page.getByRole("button", { name: "Detected", exact: true }).click();
    await bar.getByTestId("floating-side").waitFor();
    await eventually(() => consoleShows() === shown + 1);
    await page.getByRole("button", { name: "Hide" }).click();
    await eventually(async () => (await bar.getByTestId("floating-side").count()) === 0);
    // Hide sends the preview without showing the bar.
    expect(consoleShows()).toBe(shown + 1);
    expect(previews()).toEqual(["DETECTED", "HIDDEN"]);
  });

  it("simulates dictation's phases with records the floating bar takes", async () => {
    await openBar();
    const page = await adminTab("Meeting");
    const group = page.getByRole("group", { name: "Quick Recording" });
    const sent = () => rig.core.callsOf("plugin:event|emit").filter((c) => c.args.event === "recording-state-update").map((c) => parseRecordingState(c.args.payload)?.phase ?? "refused");
    for (const [button, phase] of [["Recording", "RECORDING"], ["Transcribing", "TRANSCRIBING"], ["Idle", "IDLE"]]) {
      await group.getByRole("button", { name: button }).click();
      await eventually(() => sent().at(-1) === phase);
    }
    expect(sent()).not.toContain("refused");
  });

  it("disables every meeting preview but Hide while a meeting records, and takes the preview down on leaving", async () => {
    const page = await adminTab("Meeting");
    const preview = page.getByRole("region", { name: "Meeting bar preview" });
    const buttons = ["Detected", "Recording", "Paused", "Finishing", "Hide"];
    const disabled = async () => Promise.all(buttons.map((name) => preview.getByRole("button", { name, exact: true }).isDisabled()));
    expect(await disabled()).toEqual([false, false, false, false, false]);

    await page.getByRole("group", { name: "Meeting Recording" }).getByRole("button", { name: "Recording" }).click();
    await eventually(async () => (await disabled())[0]);
    expect(await disabled()).toEqual([true, true, true, true, false]);
    await page.getByRole("group", { name: "Meeting Recording" }).getByRole("button", { name: "Processing" }).click();
    expect(await disabled()).toEqual([true, true, true, true, false]);
    await page.getByRole("group", { name: "Meeting Recording" }).getByRole("button", { name: "Idle" }).click();
    await eventually(async () => !(await disabled())[0]);

    await page.getByRole("tab", { name: "System" }).click();
    await eventually(() => previews().at(-1) === "HIDDEN");
  });

  it("hands a deep link to the window's own handler and never to the URL opener", async () => {
    const page = await adminTab("Links");
    const field = page.getByLabel("Deep link path");
    await field.fill("  settings ");
    await field.press("Enter");
    await page.getByText("Opened zarn://settings").waitFor();
    await eventually(() => new URL(page.url()).pathname === "/w_ada/settings");

    await page.goBack();
    await page.getByRole("tab", { name: "Links" }).click();
    await page.getByLabel("Deep link path").fill("nowhere/at/all/here");
    await page.getByRole("button", { name: "Go" }).click();
    await page.getByText("Failed to open zarn://nowhere/at/all/here").waitFor();
    expect(rig.core.callsOf("plugin:opener|open_url")).toEqual([]);

    await page.getByRole("button", { name: "Test" }).click();
    await page.getByText("Please enter a join token").waitFor();
    await page.getByLabel("Join token").fill("a b");
    await page.getByLabel("Join token").press("Enter");
    await eventually(() => new URL(page.url()).search === "?token=a%20b");
  });

  it("follows the captured context while live and not while paused", async () => {
    const page = await adminTab("Context");
    await page.getByText("No context captured yet. Click on another app to see the captured context here.").waitFor();
    await eventually(() => rig.core.listenersOf("context-changed") > 0);
    rig.core.emit("context-changed", { capturedAt: Date.now(), app: { name: "Editor", bundleId: "org.editor", pid: 42 }, selectedText: "first" });
    await page.getByText('"first"').waitFor();
    await page.getByRole("button", { name: "Live" }).click();
    await eventually(() => rig.core.listenersOf("context-changed") === 0);
    rig.core.emit("context-changed", { capturedAt: Date.now(), selectedText: "second" });
    await new Promise((r) => setTimeout(r, 300));
    expect(await page.getByText('"second"').count()).toBe(0);
    expect(await page.getByText('"first"').count()).toBe(1);
  });
});
