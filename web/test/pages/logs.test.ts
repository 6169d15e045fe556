// The logs page in a signed-in main window: the one-second reads of the runtime log, with the
// page's clock standing still but for the test's own steps, and how each history line reads.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

describe("the logs page", () => {
  it("reads the runtime log every second while live, and Pause stops the reads with the tail kept", async () => {
    let served = 0;
    rig.core.answer("get_log_file_path", "/state/ai.zarn.desktop/zarn.log").answerWith("read_log_file", (args) => {
      served += 1;
      return `${served} lines of ${String(args.tailLines)}`;
    });
    const reads = () => rig.core.callsOf("read_log_file").length;
    const page = await rig.open("app", "/");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    // The clock belongs to the whole browser context: it runs on again for the tests after this one.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    try {
      await page.evaluate(() => {
        history.pushState(null, "", "/w_ada/logs");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.getByRole("heading", { name: "Logs" }).waitFor();
      await page.getByText("Showing the last 400 lines from zarn.log").waitFor();

      await page.clock.runFor(3000);
      await eventually(() => reads() === 4);
      await page.getByText("Showing the last 400 lines from /state/ai.zarn.desktop/zarn.log").waitFor();
      await page.locator("pre.log-tail", { hasText: "4 lines of 400" }).waitFor();

      await page.getByRole("button", { name: "Pause" }).click();
      await page.clock.runFor(5000);
      // A read already asked for would show by now through the bridge.
      await new Promise((r) => setTimeout(r, 300));
      expect(reads()).toBe(4);
      expect(await page.locator("pre.log-tail").textContent()).toBe("4 lines of 400");

      await page.getByRole("button", { name: "Resume" }).click();
      await page.clock.runFor(2000);
      await eventually(() => reads() === 6);
      await page.locator("pre.log-tail", { hasText: "6 lines of 400" }).waitFor();
    } finally {
      await page.clock.resume();
    }
  });

  // The colour an element is drawn in, as the screen shows it (the theme's colours are oklch).
  const drawn = (element: Locator, property: "color" | "backgroundColor" = "color") =>
    element.evaluate((el, prop) => {
      const ctx = document.createElement("canvas").getContext("2d")!;
      ctx.fillStyle = getComputedStyle(el)[prop];
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a };
    }, property);

  type ProbeLogger = Record<"debug" | "info" | "warn" | "error", (module: string, ...values: unknown[]) => void> & { isDebugEnabled(): boolean; clearHistory(): void };

  it("colours each level, names the module once, and shows a failed tail read in red", async () => {
    rig.core.answer("get_debug_mode", true).answer("get_log_file_path", "/state/zarn.log").fail("read_log_file", "permission denied");
    const page = await rig.open("app", "/");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
    await eventually(() => page.evaluate(() => (window as unknown as { __zarnTest: { logger: ProbeLogger } }).__zarnTest.logger.isDebugEnabled()));
    await page.evaluate(() => {
      const log = (window as unknown as { __zarnTest: { logger: ProbeLogger } }).__zarnTest.logger;
      log.clearHistory();
      log.debug("probe-a", "[probe-a] Cache warmed");
      log.info("probe-b", "[probe-b]", { ready: true });
      log.warn("probe-c", "[other-module] Kept as written");
      log.error("probe-d", "[probe-d]Glued to its prefix");
    });
    await page.evaluate(() => {
      history.pushState(null, "", "/w_ada/logs");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.getByRole("heading", { name: "Logs" }).waitFor();
    const row = (module: string) => page.getByRole("region", { name: "Frontend history" }).locator(".log-entry", { hasText: `[${module}]` }).first();
    await row("probe-d").waitFor();

    expect(await row("probe-a").innerText()).toMatch(/^\d\d:\d\d:\d\d DEBUG \[probe-a\] Cache warmed$/);
    expect(await row("probe-b").locator(".log-message").textContent()).toBe('{"ready":true}');
    // Only the row's own module is taken off the front of the text.
    expect(await row("probe-c").locator(".log-message").textContent()).toBe("[other-module] Kept as written");
    expect(await row("probe-d").locator(".log-message").textContent()).toBe("[probe-d]Glued to its prefix");
    expect(await row("probe-a").getAttribute("class")).toContain("log-debug");

    const level = (module: string) => drawn(row(module).locator(".log-level"));
    const text = await drawn(row("probe-b").locator(".log-message"));
    const [debug, info, warn, error] = [await level("probe-a"), await level("probe-b"), await level("probe-c"), await level("probe-d")];
    // Info is the row's own text; debug a mid grey apart from it; warn a warm highlight; error red.
    expect(info).toEqual(text);
    expect(debug).not.toEqual(text);
    expect(Math.max(debug.r, debug.g, debug.b) - Math.min(debug.r, debug.g, debug.b)).toBeLessThan(24);
    expect(debug.g).toBeGreaterThan(110);
    expect(debug.g).toBeLessThan(200);
    expect(warn.r).toBeGreaterThan(200);
    expect(warn.g).toBeGreaterThan(150);
    expect(warn.b).toBeLessThan(warn.g - 80);
    expect((await drawn(row("probe-c").locator(".log-level"), "backgroundColor")).a).toBeGreaterThan(0);
    expect(error.r).toBeGreaterThan(200);
    expect(error.g).toBeLessThan(error.r - 80);
    expect(error.b).toBeLessThan(error.r - 80);

    const tailError = page.getByRole("region", { name: "Runtime log tail" }).getByText("permission denied");
    await tailError.waitFor();
    expect(await drawn(tailError)).toEqual(error);
  });
});
