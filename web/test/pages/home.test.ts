import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Rig } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

describe("the statistics image", () => {
  it("decodes to 3240 × 3240 pixels and is named by the local date", async () => {
    const page = await rig.open("app", "/test/harness/stats.html");
    await page.waitForSelector("#harness[data-ready='1']", { state: "attached" });
    const made = await page.evaluate(() =>
      (window as unknown as { __harness: { makeImage(w: number): Promise<{ name: string; width: number; height: number; type: string }> } }).__harness.makeImage(700),
    );
    const d = new Date();
    const p = (n: number) => String(n).padStart(2, "0");
    expect(made).toEqual({
      name: `zarn-stats-${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}.png`,
      width: 3240,
      height: 3240,
      type: "data:image/png;base64,",
    });
    expect(await page.locator("body > div[style*='-10000px']").count()).toBe(0);
    expect(rig.pageErrors).toEqual([]);
  });
});
