// What one live tick of the logs page costs in script: the built front end's logs page in headless
// Chromium (the page-test rig, signed in), its clock standing still but for one second at a time,
// the runtime log answering a tail that moved by one line since the last read. Script time is the
// browser's own count (the DevTools "ScriptDuration" metric) across the tick, from the timer to the
// drawn tail. The baseline, in the same run, is a tail of one line.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_logs_tick.bench.ts  [ZARN_BENCH_TICKS=25]
//
// Reported per case: the median script time of a tick, its ratio to the baseline's median, and its
// share of the 20 ms budget.

import { afterAll, beforeAll, it } from "vitest";
import { eventually, Rig, seedSignedIn } from "../web/test/rig/rig";

const kBudgetMs = 20;
const kTicks = Number(process.env.ZARN_BENCH_TICKS ?? 15);

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());

// A log line as the back end writes it, with a query token the page masks.
const line = (n: number) => `[2026-01-02][03:04:05][zarn][INFO] request ${n} GET /api/sync?token=t${n}&page=${n % 7} finished in ${n % 90} ms`;
const tailOf = (lines: number, read: number) => Array.from({ length: lines }, (_, i) => line(read + i)).join("\n");

async function tickCosts(lines: number): Promise<number[]> {
  await seedSignedIn(rig);
  let reads = 0;
  rig.core.answer("get_log_file_path", "/state/ai.zarn.desktop/zarn.log").answerWith("read_log_file", () => tailOf(lines, ++reads));
  const page = await rig.open("app", "/");
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    history.pushState(null, "", "/w_ada/logs");
    dispatchEvent(new PopStateEvent("popstate"));
  });
  await page.getByRole("heading", { name: "Logs" }).waitFor();
  await page.clock.runFor(1000);
  await page.locator("pre.log-tail").waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const scriptSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration")!.value;
  const costs: number[] = [];
  for (let t = 0; t < kTicks; ++t) {
    const before = scriptSeconds();
    const expected = reads + 1;
    const start = await before;
    await page.clock.runFor(1000);
    await eventually(() => reads >= expected);
    // The tick is done once the newest tail is drawn.
    await page.waitForFunction((first) => document.querySelector("pre.log-tail")?.textContent?.includes(first), `request ${expected} `);
    costs.push(((await scriptSeconds()) - start) * 1000);
  }
  await rig.closeWindows();
  return costs;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports the script cost of one live tick of the logs page", async () => {
  const base = median(await tickCosts(1));
  const full = median(await tickCosts(400));
  console.log(
    [
      `logs page live tick over ${kTicks} ticks (median script time per tick):`,
      `  baseline: a tail of 1 line      ${base.toFixed(2).padStart(7)} ms`,
      `  a tail of 400 lines            ${full.toFixed(2).padStart(7)} ms  ${(full / base).toFixed(2)} of the baseline  ${(full / kBudgetMs).toFixed(2)} of the 20 ms budget`,
    ].join("\n"),
  );
}, 600_000);
