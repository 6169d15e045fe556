// How soon the settings page shows its content once the user asks for it: the built front end in
// headless Chromium (the page-test rig, signed in on the fake hosted backend), its home page up,
// timed inside the page from the navigation (the Ctrl+Comma key press, or the history change) to
// the moment the settings page's description is in the document (the same commit that draws its
// profile card and panels). The baseline, in the same run, is the same history navigation from
// home to the stats page, a light page in the same frame.
//
//   cd web && npm run build:test && npm run bench:settings-open  [ZARN_BENCH_RUNS=9]
//
// Reported per case: the median over the runs, its ratio to the baseline's median, and its share
// of the 300 ms budget.

import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../web/test/rig/rig";

const kBudgetMs = 300;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 7);

interface Target {
  path: string;
  text: string;
}
const kSettings: Target = { path: "/w_ada/settings", text: "Customize your Zarn experience." };
const kStats: Target = { path: "/w_ada/stats", text: "See how much you have dictated and the time Zarn has saved you." };

// Once a target is set, records against the document's time origin when its path and text first
// hold; the start is the Ctrl+Comma key press (seen before the window's own handler) or set by
// the history navigation itself.
const kProbe = `
  (() => {
    const b = (window.__zarnBench = {});
    const check = () => {
      const t = b.target;
      if (!t || b.readyAt !== undefined || location.pathname !== t.path) return;
      if (document.querySelector(".page-description")?.textContent === t.text) b.readyAt = performance.now();
    };
    addEventListener("keydown", (e) => { if (e.ctrlKey && e.key === "," && b.target) b.start ??= performance.now(); }, true);
    new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  })();`;

interface Bench {
  target?: Target;
  start?: number;
  readyAt?: number;
}
const bench = () => (window as unknown as { __zarnBench: Bench }).__zarnBench;

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());

async function homePage(): Promise<Page> {
  await seedSignedIn(rig);
  const page = await rig.open("app", "/", { init: kProbe });
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await page.locator(".page-header h1").waitFor();
  // Ctrl+Comma needs the personal workspace; then let the start-up's own work finish.
  await page.waitForFunction(
    () => !!(window as unknown as { __zarnTest: { stores: { workspace: { getState(): { personalWorkspaceId: string | null } } } } }).__zarnTest.stores.workspace.getState().personalWorkspaceId,
    null,
    { timeout: 20_000 },
  );
  await page.waitForTimeout(500);
  return page;
}

type Navigate = (page: Page, target: Target) => Promise<void>;

const byShortcut: Navigate = async (page, target) => {
  await page.evaluate((t) => void ((window as unknown as { __zarnBench: Bench }).__zarnBench.target = t), target);
  await page.keyboard.press("Control+Comma");
};

const byHistory: Navigate = (page, target) =>
  page.evaluate((t) => {
    const b = (window as unknown as { __zarnBench: Bench }).__zarnBench;
    b.target = t;
    b.start = performance.now();
    history.pushState(null, "", t.path);
    dispatchEvent(new PopStateEvent("popstate"));
  }, target);

async function openOnce(navigate: Navigate, target: Target): Promise<number> {
  const page = await homePage();
  await navigate(page, target);
  await page.waitForFunction(() => (window as unknown as { __zarnBench: Bench }).__zarnBench.readyAt !== undefined, null, { timeout: 20_000 });
  const { start, readyAt } = await page.evaluate(bench);
  await rig.closeWindows();
  if (start === undefined || readyAt === undefined) throw new Error("the navigation's start was not seen");
  return readyAt - start;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports how soon the settings page opens from home", async () => {
  const cases: Array<[string, Navigate, Target]> = [
    ["baseline: history navigation to the stats page", byHistory, kStats],
    ["settings by Ctrl+Comma", byShortcut, kSettings],
    ["settings by the same history navigation", byHistory, kSettings],
  ];
  const times = new Map<string, number[]>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, navigate, target] of cases) times.get(name)!.push(await openOnce(navigate, target));
  const base = median(times.get(cases[0][0])!);
  const lines = [`settings page opening over ${kRuns} runs (median, from the navigation to the page's content):`];
  for (const [name] of cases) {
    const m = median(times.get(name)!);
    lines.push(`  ${name.padEnd(48)} ${m.toFixed(1).padStart(7)} ms  ${(m / base).toFixed(2)} of the baseline  ${(m / kBudgetMs).toFixed(2)} of the 300 ms budget`);
  }
  console.log(lines.join("\n"));
}, 600_000);
