// The logs page in a signed-in main window: the one-second reads of the runtime log, with the
// page's clock standing still but for the test's own steps.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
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
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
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
  });
});
