// How soon a meeting's transcript editor shows all its segments: the built front end's transcript
// view in headless Chromium (the page-test rig's transcript harness, a block's local copy, so no
// hosted call is timed), from the mount to the last segment in the document. The baseline, in
// the same run, is a transcript of 100 segments; the case is 2,000 segments.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_transcript_open.bench.ts  [ZARN_BENCH_RUNS=7]
//
// Reported per case: the median over the runs, its ratio to the baseline's median and its share
// of the 500 ms budget.

import { afterAll, beforeAll, it } from "vitest";
import { Rig } from "../web/test/rig/rig";

const kBudgetMs = 500;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 5);

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

async function openOnce(count: number): Promise<number> {
  const page = await rig.open("app", "/test/harness/transcript.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  const ms = await page.evaluate(
    (n) =>
      new Promise<number>((resolve) => {
        const speakers = ["You", "Participant 1", "Participant 2"];
        const segments = Array.from({ length: n }, (_, i) => ({
          speaker: speakers[i % 3],
          speakerId: speakers[i % 3],
          start: i * 4,
          end: i * 4 + 3.5,
          text: `Segment ${i}: we talked about the roadmap, the budget and who follows up next week.`,
        }));
        const combinedTranscript = segments.map((s) => `${s.speaker}:\n${s.text}`).join("\n\n");
        const last = `[data-segment-index="${n - 1}"]`;
        const start = performance.now();
        const h = (window as unknown as { __harness: { mount(p: unknown): void } }).__harness;
        h.mount({ transcriptionId: null, preview: { combinedTranscript, segments } });
        const check = () => (document.querySelector(last) ? resolve(performance.now() - start) : requestAnimationFrame(check));
        check();
      }),
    count,
  );
  await rig.closeWindows();
  return ms;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports the transcript editor's opening", async () => {
  const cases: Array<[string, number]> = [
    ["baseline: 100 segments", 100],
    ["2,000 segments", 2000],
  ];
  const times = new Map<string, number[]>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, count] of cases) times.get(name)?.push(await openOnce(count));
  const base = median(times.get(cases[0][0]) ?? []);
  const lines = [`transcript editor opening over ${kRuns} runs (median, from the mount):`];
  for (const [name] of cases) {
    const m = median(times.get(name) ?? []);
    lines.push(`  ${name}: ${m.toFixed(1)} ms, ×${(m / base).toFixed(2)} of the baseline, ${((m / kBudgetMs) * 100).toFixed(0)}% of ${kBudgetMs} ms`);
  }
  console.log(lines.join("\n"));
}, 600_000);
