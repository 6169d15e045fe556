// How a read-only note takes another person's edit: the built front end's note editor in headless
// Chromium (the page-test rig's note harness), read-only, shown a new value in which one block in
// the middle changed. The baseline, in the same run, is a note of 100 blocks; the case is 2,000.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_note_patch.bench.ts  [ZARN_BENCH_RUNS=7]
//
// Reported per case, as the median over the runs: the time from the new value to the first paint
// that shows it, its ratio to the baseline, and how many blocks the page's document changed in
// (one is all the change needs).

import { afterAll, beforeAll, it } from "vitest";
import { Rig } from "../web/test/rig/rig";

const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 5);

// Records the blocks whose part of the document changes, by their text.
const kTouchProbe = `
  window.__touch = () => {
    const root = document.querySelector("[data-slate-editor='true']");
    const blockOf = (node) => {
      let el = node instanceof Element ? node : node.parentElement, outer = null;
      for (; el && el !== root; el = el.parentElement) if (el.matches("[data-slate-node='element']")) outer = el;
      return outer ?? (node instanceof Element ? node.querySelector("[data-slate-node='element']") : null);
    };
    const touched = new Set();
    const note = (node) => touched.add(blockOf(node)?.textContent ?? "outside");
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "childList" && (r.addedNodes.length || r.removedNodes.length)) { r.addedNodes.forEach(note); r.removedNodes.forEach(note); }
        else note(r.target);
      }
    }).observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
    return touched;
  };`;

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

type Harness = { mountEditor(content: unknown, options: unknown): void };

async function patchOnce(count: number): Promise<{ ms: number; touched: number }> {
  const page = await rig.open("app", "/test/harness/note.html", { init: kTouchProbe });
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  const blocks = await page.evaluate((n) => {
    const content: Array<{ type: string; children: Array<{ text: string }> }> = [{ type: "title", children: [{ text: "Shared note" }] }];
    for (let i = 1; i < n; i++) content.push({ type: "p", children: [{ text: `Block ${i}: the agenda, the budget and who follows up.` }] });
    (window as unknown as { __harness: Harness }).__harness.mountEditor(content, { editable: false, isViewOnly: true });
    return content;
  }, count);
  await page.getByText(`Block ${count - 1}:`, { exact: false }).waitFor({ state: "attached" });
  const result = await page.evaluate((content) => {
    const w = window as unknown as { __harness: Harness; __touch(): Set<string> };
    const middle = Math.floor(content.length / 2);
    const next = content.map((b, i) => (i === middle ? { type: "p", children: [{ text: "Changed by someone else" }] } : b));
    return new Promise<{ ms: number; touched: number }>((resolve) => {
      const touched = w.__touch();
      const start = performance.now();
      w.__harness.mountEditor(next, { editable: false, isViewOnly: true });
      const check = () => {
        if (document.body.textContent?.includes("Changed by someone else")) requestAnimationFrame(() => setTimeout(() => resolve({ ms: performance.now() - start, touched: touched.size })));
        else requestAnimationFrame(check);
      };
      check();
    });
  }, blocks);
  await rig.closeWindows();
  return result;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports a read-only note's patch", async () => {
  const cases: Array<[string, number]> = [
    ["baseline: 100 blocks", 100],
    ["2,000 blocks", 2000],
  ];
  const runs = new Map<string, Array<{ ms: number; touched: number }>>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, count] of cases) runs.get(name)?.push(await patchOnce(count));
  const base = median((runs.get(cases[0][0]) ?? []).map((r) => r.ms));
  const lines = [`read-only note patch over ${kRuns} runs (median, from the new value to its paint):`];
  for (const [name] of cases) {
    const r = runs.get(name) ?? [];
    const m = median(r.map((x) => x.ms));
    lines.push(`  ${name}: ${m.toFixed(1)} ms, ×${(m / base).toFixed(2)} of the baseline; block texts the document changed in: at most ${Math.max(...r.map((x) => x.touched))} (the changed block before and after make 2)`);
  }
  console.log(lines.join("\n"));
}, 600_000);
