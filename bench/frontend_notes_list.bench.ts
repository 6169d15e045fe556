// How soon the notes list draws its first screen once the list's data has arrived: the built front
// end's notes list in headless Chromium (the page-test rig's notes harness), timed inside the page
// from the moment the list call answers to the first row in the document. The baseline, in the
// same run, is a list of 100 notes; the case is 10,000 notes.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_notes_list.bench.ts  [ZARN_BENCH_RUNS=7]
//
// Reported per case: the median over the runs, its ratio to the baseline's median, its share of the
// 100 ms budget, and the most rows the document held.

import { afterAll, beforeAll, it } from "vitest";
import { Rig } from "../web/test/rig/rig";

const kBudgetMs = 100;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 5);

const kRowProbe = `
  (() => {
    new MutationObserver(() => {
      if (window.__rowsAt === undefined && document.querySelector("[data-note-row]")) window.__rowsAt = performance.now();
    }).observe(document, { subtree: true, childList: true });
  })();`;

type Page = Awaited<ReturnType<Rig["open"]>>;

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

async function drawOnce(count: number): Promise<{ ms: number; rows: number }> {
  const page: Page = await rig.open("app", "/test/harness/notes.html", { init: kRowProbe });
  await page.waitForSelector("#root[data-ready='1']", { state: "attached" });
  await page.evaluate((n) => {
    const h = (window as unknown as { h: () => { state: { notes: unknown[] }; start(): void } }).h();
    h.state.notes = Array.from({ length: n }, (_, i) => ({ id: `n${i}`, title: `Note ${i}`, updatedAt: Date.now() - i * 1000 }));
    h.start();
  }, count);
  await page.waitForFunction(() => (window as unknown as { __rowsAt?: number }).__rowsAt !== undefined, null, { timeout: 20_000 });
  const result = await page.evaluate(() => {
    const w = window as unknown as { __rowsAt: number; h: () => { state: { dataAt: number } } };
    return { ms: w.__rowsAt - w.h().state.dataAt, rows: document.querySelectorAll("[data-note-row]").length };
  });
  await rig.closeWindows();
  return result;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports the notes list's first screen after its data", async () => {
  const cases: Array<[string, number]> = [
    ["baseline: 100 notes", 100],
    ["10,000 notes", 10_000],
  ];
  const times = new Map<string, number[]>(cases.map(([name]) => [name, []]));
  const rows = new Map<string, number>(cases.map(([name]) => [name, 0]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run)
    for (const [name, count] of cases) {
      const r = await drawOnce(count);
      times.get(name)?.push(r.ms);
      rows.set(name, Math.max(rows.get(name) ?? 0, r.rows));
    }
  const base = median(times.get(cases[0][0]) ?? []);
  const lines = [`notes list first screen over ${kRuns} runs (median, from the list's answer):`];
  for (const [name] of cases) {
    const m = median(times.get(name) ?? []);
    lines.push(
      `  ${name}: ${m.toFixed(1)} ms, ×${(m / base).toFixed(2)} of the baseline, ${((m / kBudgetMs) * 100).toFixed(0)}% of ${kBudgetMs} ms, at most ${rows.get(name)} rows`,
    );
  }
  console.log(lines.join("\n"));
}, 600_000);
