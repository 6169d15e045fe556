// How soon a meeting's transcript editor opens, and how it takes keys: the built front end's
// transcript tab in headless Chromium (the page-test rig's transcript harness, a block's local
// copy, so no hosted call is timed). The baseline, in the same run, is a transcript of 100
// segments; the case is 2,000 segments.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_transcript_open.bench.ts  [ZARN_BENCH_RUNS=7]
//
// Reported per case, as medians over the runs with their ratio to the baseline's:
// - open: from the mount to the first frame painted, the first segment in it;
// - all segments: from the mount to the last segment in the document;
// - a key while opening / once open: the time of one key typed at the end of the first segment
//   right after it opened, and again once every segment is in; and how many of the keys landed.

import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import { Rig } from "../web/test/rig/rig";

const kBudgetMs = 500;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 5);
const kKeys = "the roadmap, again";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

interface Figures {
  open: number;
  all: number;
  keyOpening: number;
  keyOpen: number;
  landed: number;
}

const firstText = (page: Page) => page.locator(".transcript-segment-text").first().textContent();

async function typeAtEndOfFirst(page: Page, before: string): Promise<{ perKey: number; landed: number }> {
  await page.locator(".transcript-segment-text").first().click();
  await page.keyboard.press("End");
  const start = Date.now();
  await page.keyboard.type(kKeys);
  await page.waitForFunction((expected) => document.querySelector(".transcript-segment-text")?.textContent === expected, before + kKeys, { timeout: 30_000 }).catch(() => {});
  const perKey = (Date.now() - start) / kKeys.length;
  const text = (await firstText(page)) ?? "";
  const typed = text.startsWith(before) ? text.slice(before.length) : "";
  // Keys that landed in order at the end of the segment.
  let landed = 0;
  for (const c of typed) if (c === kKeys[landed]) ++landed;
  return { perKey, landed };
}

async function openOnce(count: number): Promise<Figures> {
  const page = await rig.open("app", "/test/harness/transcript.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  const open = await page.evaluate((n) => {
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
    const w = window as unknown as { __all?: Promise<number>; __harness: { mount(t: unknown): void } };
    const start = performance.now();
    // Asked for before the mount, so that nothing the mount schedules runs ahead of it: the time
    // after the first frame is painted.
    const painted = new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0)));
    w.__all = new Promise<number>((resolve) => {
      const check = () => (document.querySelector(last) ? resolve(performance.now() - start) : setTimeout(check, 5));
      setTimeout(check, 0);
    });
    w.__harness.mount({ combinedTranscript, segments });
    if (!document.querySelector('[data-segment-index="0"]')) throw new Error("the first segment is not in the first frame");
    return painted;
  }, count);
  const before = (await firstText(page)) ?? "";
  const opening = await typeAtEndOfFirst(page, before);
  const all = await page.evaluate(() => (window as unknown as { __all: Promise<number> }).__all);
  const openText = (await firstText(page)) ?? "";
  const settled = await typeAtEndOfFirst(page, openText);
  await rig.closeWindows();
  return { open, all, keyOpening: opening.perKey, keyOpen: settled.perKey, landed: opening.landed + settled.landed };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports the transcript editor's opening and typing", async () => {
  const cases: Array<[string, number]> = [
    ["baseline: 100 segments", 100],
    ["2,000 segments", 2000],
  ];
  const runs = new Map<string, Figures[]>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, count] of cases) runs.get(name)?.push(await openOnce(count));
  const of = (name: string, k: keyof Figures) => median((runs.get(name) ?? []).map((f) => f[k]));
  const base = cases[0][0];
  const ratio = (name: string, k: keyof Figures) => `×${(of(name, k) / of(base, k)).toFixed(2)}`;
  const lines = [`transcript editor over ${kRuns} runs (medians):`];
  for (const [name] of cases) {
    const keysTyped = kKeys.length * 2 * kRuns;
    const landed = (runs.get(name) ?? []).reduce((n, f) => n + f.landed, 0);
    lines.push(
      `  ${name}: open ${of(name, "open").toFixed(1)} ms ${ratio(name, "open")} (${((of(name, "open") / kBudgetMs) * 100).toFixed(0)}% of ${kBudgetMs} ms),` +
        ` all segments ${of(name, "all").toFixed(1)} ms ${ratio(name, "all")},` +
        ` a key while opening ${of(name, "keyOpening").toFixed(1)} ms ${ratio(name, "keyOpening")}, once open ${of(name, "keyOpen").toFixed(1)} ms ${ratio(name, "keyOpen")},` +
        ` keys landed ${landed} of ${keysTyped}`,
    );
  }
  console.log(lines.join("\n"));
}, 900_000);
