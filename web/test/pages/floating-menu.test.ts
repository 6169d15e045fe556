import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

// The floating bar's right-click on the fake hosted backend: the menu record it sends the overlay.
let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(async () => {
  await seedSignedIn(rig);
  rig.core.answer("get_floating_bar_display", { style: "compact", notchWidth: null }).answer("set_floating_bar_expanded", null).answer("show_overlay_for_floating_menu", null).answer("get_audio_devices", []).answer("get_selected_audio_device_id", null).answer("get_start_at_login", false);
});
afterEach(async () => rig.closeWindows());

const ada = () => rig.backend!.db.users.find((u) => u._id === "u_ada")!;
const menus = () => rig.core.callsOf("plugin:event|emit").filter((c) => c.args.event === "floating-bar-menu").map((c) => c.args.payload as { settings: Record<string, boolean> });

async function rightClick(page: Page) {
  const before = menus().length;
  await page.locator(".floating-bar").click({ button: "right" });
  await eventually(() => menus().length > before);
  return menus().at(-1)!.settings;
}

describe("the floating bar's menu record", () => {
  it("takes the style toggles from the account, read again on every right-click", async () => {
    // The stored persona says capitals and no paragraphs; the account says lowercase.
    Object.assign(ada(), { lowercaseMode: true, readabilityMode: false, rambleMode: false });
    const page = await rig.open("main");
    await page.locator(".floating-bar[aria-label='Start recording']").waitFor();
    await page.locator("[data-auth='signed-in']").waitFor({ state: "attached" });
    expect(await rightClick(page)).toMatchObject({ lowercaseMode: true, useParagraphs: false, rambleMode: false });
    // Changed elsewhere (the settings page, another device): the next right-click shows it.
    Object.assign(ada(), { lowercaseMode: false, readabilityMode: true, rambleMode: true });
    rig.backend!.publish();
    expect(await rightClick(page)).toMatchObject({ lowercaseMode: false, useParagraphs: true, rambleMode: true });
  });

  it("reads the settings another window stored, even when no storage event told the bar", async () => {
    const page = await rig.open("main");
    await page.locator(".floating-bar").waitFor();
    expect(await rightClick(page)).toMatchObject({ autoPaste: true });
    await page.evaluate(() => {
      const entry = JSON.parse(localStorage.getItem("zarn-settings") ?? '{"state":{},"version":0}') as { state: Record<string, unknown> };
      entry.state.autoPaste = false;
      localStorage.setItem("zarn-settings", JSON.stringify(entry));
    });
    expect(await rightClick(page)).toMatchObject({ autoPaste: false });
  });

  it("opens at once from the cached account when the hosted backend is slow to answer", async () => {
    // A page that came back (its web process died) while the connection opens again: nothing
    // the hosted backend says arrives.
    rig.backend!.latencyMs = 60_000;
    try {
      const page = await rig.open("main");
      await page.locator(".floating-bar[aria-label='Start recording']").waitFor();
      const opened = rig.core.callsOf("show_overlay_for_floating_menu").length;
      await page.locator(".floating-bar").click({ button: "right" });
      await eventually(() => rig.core.callsOf("show_overlay_for_floating_menu").length > opened, 5000);
    } finally {
      rig.backend!.latencyMs = 0;
    }
  });
});
