import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";
import type { WindowLabel } from "../../src/bindings/windows.generated";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

async function boot(label: WindowLabel, query = ""): Promise<Page> {
  const page = await rig.open(label, `/test/harness/boot.html?${query}`);
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  return page;
}

const rendererLines = (window: string) =>
  rig.core
    .callsOf("log_from_frontend")
    .filter((c) => c.window === window && c.args.module === "react-renderer")
    .map((c) => String(c.args.message));

const kEvent = "\\(event [0-9a-f]{32}\\)";

describe("the root of a window", () => {
  it("shows the main window's card when its tree throws, reports it once, logs it from the hook and the boundary, and reloads", async () => {
    const page = await boot("app", "throw=1");
    const card = page.locator(".fatal-card[role='alert']");
    await card.waitFor();
    expect(await card.locator("h1").textContent()).toBe("Zarn hit an unexpected error");
    expect(await card.locator("p").textContent()).toBe("Reload the app to get back to your workspace.");
    await eventually(() => rendererLines("app").some((l) => l.includes("react-caught-error")));
    const lines = rendererLines("app");
    expect(lines.filter((l) => l.includes("react-error-boundary"))).toEqual([
      expect.stringMatching(new RegExp(`^\\[main\\] react-error-boundary: the tree broke ${kEvent}$`)),
    ]);
    expect(lines).toContainEqual(expect.stringMatching(new RegExp(`^\\[main\\] react-caught-error: the tree broke ${kEvent}$`)));
    // The error reporter got the exception once, tagged with the window and the first source that
    // sent it: its client drops the same exception when the boundary sends it again.
    const reported = () =>
      rig.core
        .callsOf("plugin:sentry|envelope")
        .map((c) => String(c.args.envelope))
        .filter((e) => e.includes('"type":"event"') && e.includes("the tree broke"));
    await eventually(() => reported().length > 0);
    await new Promise((r) => setTimeout(r, 300));
    expect(reported()).toHaveLength(1);
    expect(reported()[0]).toMatch(/"tags":\{[^}]*"window":"main","source":"react-caught-error"\}/);

    await page.evaluate(() => Object.assign(window, { beforeReload: true }));
    await Promise.all([page.waitForEvent("load"), card.locator("button", { hasText: "Reload Zarn" }).click()]);
    expect(await page.evaluate(() => "beforeReload" in window)).toBe(false);
    await page.close();
  });

  it("leaves the floating bar empty after its tree throws, and logs the boundary's line", async () => {
    const page = await boot("main", "throw=1");
    await eventually(() => rendererLines("main").some((l) => l.includes("react-error-boundary")));
    expect(await page.locator("#root").innerHTML()).toBe("");
    expect(rendererLines("main")).toContainEqual(
      expect.stringMatching(new RegExp(`^\\[floating\\] react-error-boundary: the tree broke ${kEvent}$`)),
    );
    await page.close();
  });

  it("renders a whole tree in its window's root", async () => {
    const page = await boot("app");
    expect(await page.locator("#app-root #tree").textContent()).toBe("whole");
    await page.close();
  });

  it.each([
    ["overlay", "Missing #overlay-root element"],
    ["caret", "Missing #caret-root element"],
  ] as const)("stops the %s window's start-up when its root is missing", async (label, message) => {
    const page = await boot(label);
    expect(await page.evaluate(() => document.body.dataset.startup)).toBe(message);
    expect(await page.locator("#app-root").innerHTML()).toBe("");
    expect(await page.locator("#root").innerHTML()).toBe("");
    await page.close();
  });

  it("leaves errors of a page whose own reporter never started to the reporter the shell injects", async () => {
    const page = await rig.open("overlay", "/test/harness/events.html");
    await page.waitForSelector("#harness[data-ready='1']", { state: "attached" });
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("before the page's client");
      }, 0);
    });
    const reported = () =>
      rig.core
        .callsOf("plugin:sentry|envelope")
        .map((c) => String(c.args.envelope))
        .filter((e) => e.includes('"type":"event"') && e.includes("before the page's client"))
        .map((e) => JSON.parse(e.split("\n")[2]) as { tags: Record<string, string>; exception: { values: Array<{ value: string }> } });
    await eventually(() => reported().length > 0);
    await new Promise((r) => setTimeout(r, 300));
    expect(reported().map((e) => [e.exception.values[0].value, e.tags])).toEqual([
      ["before the page's client", { source: "window-error", desktop_window: "overlay" }],
    ]);
    await page.close();
  });
});
