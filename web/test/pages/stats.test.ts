// The statistics page on the fake hosted backend: a failed answer shows the unavailable card, and
// "Try again" asks afresh and shows the three figures with the money saved at the hourly rate.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

describe("the statistics page", () => {
  it("shows the unavailable card after a failed answer, and the figures after Try again", async () => {
    // Every run of the query fails (the fake runs each live query again on every change) until the
    // backend comes back.
    for (let i = 0; i < 100; ++i) rig.backend!.failNext("stats:getUserStats", { message: "Server exploded" });
    const page = await rig.open("app", "/w_ada/stats");
    await page.getByRole("heading", { name: "Your stats" }).waitFor({ timeout: 20_000 });
    const unavailable = page.getByRole("alert").filter({ hasText: "Stats are unavailable" });
    await unavailable.getByText("We couldn't load these metrics. Please try again.").waitFor();
    await page.evaluate(() =>
      (window as unknown as { __zarnTest: { stores: { settings: { getState(): { setHourlyRate(v: number): void } } } } }).__zarnTest.stores.settings.getState().setHourlyRate(50),
    );
    rig.backend!.reset();
    await unavailable.getByRole("button", { name: "Try again" }).click();

    const card = (title: string) => page.locator(`[data-card='${title}']`);
    await card("Time saved").waitFor();
    expect(await card("Total words").innerText()).toMatch(/^Total words\s+3,500\s+Across all clips$/);
    expect(await card("Speaking rate").innerText()).toMatch(/^Speaking rate\s+1,142 WPM\s+Words per minute$/);
    expect(await card("Time saved").innerText()).toMatch(/^Time saved\s+1h 40m \(\$83\.33 saved\)\s+Compared to typing$/);
  });
});
