// How a long note opens and takes typing: the built front end's note page in headless Chromium (the
// page-test rig's note harness, its save going to the harness's cache), an editable note of 2,000
// blocks against a baseline of 100 blocks in the same run, and beside them the browser alone: a
// bare editable element of 2,000 paragraphs, which says what the machine gives any page.
//
//   cd web && npm run build:test && npx vitest run --project bench ../bench/frontend_note_typing.bench.ts  [ZARN_BENCH_RUNS=5]
//
// Reported per case, as the median over the runs:
// - opening: from the page's mount to the first paint of the blocks that fill the window (budget
//   500 ms), and to the first paint that holds the note's last block;
// - typing: 2,000 characters sent as real key events 8 ms apart, without waiting for the page,
//   into a block in the middle of the note: the keys that did not reach the note (budget none),
//   how long the sending took and when the last key was in, and the longest key event by the
//   browser's event timing (budget 50 ms) with the count over it, the worst run's of both, and the
//   key downs' 95th percentile. A page that cannot keep up queues the keys, and the queue's wait
//   counts in each key's duration.

import { afterAll, beforeAll, it } from "vitest";
import type { CDPSession } from "playwright-core";
import { Rig } from "../web/test/rig/rig";

const kOpenBudgetMs = 500;
const kKeyBudgetMs = 50;
const kTyped = 2000;
const kKeyGapMs = 8;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 3);

// The durations of the key events the page handled, from the browser's event timing; it reports
// none under 16 ms.
const kEventProbe = `
  window.__keyEvents = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      if (["keydown", "keypress", "keyup", "beforeinput", "input"].includes(e.name)) window.__keyEvents.push({ name: e.name, duration: e.duration });
  }).observe({ type: "event", durationThreshold: 16, buffered: true });`;

type Page = Awaited<ReturnType<Rig["open"]>>;

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

const words = ["plan", "the", "launch", "review", "notes", "with", "team", "and", "follow", "up", "next", "week"];
const typedText = () => {
  let text = "";
  for (let i = 0; text.length < kTyped; i++) text += `${words[i % words.length]} `;
  return text.slice(0, kTyped - 1) + "x";
};

// The two moments of an opening, each at the first paint after it: the blocks on the screen are
// drawn (the drawn blocks reach the window's bottom, or the note's last is drawn), and the note's
// last block is drawn.
async function openNote(blocks: number, bare: boolean): Promise<{ page: Page; visibleMs: number; wholeMs: number }> {
  const page = await rig.open("app", "/test/harness/note.html", { init: kEventProbe });
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  const { visibleMs, wholeMs } = await page.evaluate(
    ({ n, bare }) =>
      new Promise<{ visibleMs: number; wholeMs: number }>((resolve) => {
        const last = `Block ${n - 1}: the agenda`;
        let start = performance.now();
        if (bare) {
          const editable = document.createElement("div");
          editable.contentEditable = "true";
          editable.setAttribute("data-slate-editor", "true");
          for (let i = 0; i < n; i++) {
            const p = document.createElement("div");
            p.setAttribute("data-slate-node", "element");
            p.textContent = i === 0 ? "Long note" : `Block ${i}: the agenda, the budget and who follows up.`;
            editable.append(p);
          }
          document.body.append(editable);
        } else {
          type Harness = { setServer(s: unknown): void; mountPage(id: string): void };
          const h = (window as unknown as { __harness: Harness }).__harness;
          const content = [{ type: "title", children: [{ text: "Long note" }] }];
          for (let i = 1; i < n; i++) content.push({ type: "p", children: [{ text: `Block ${i}: the agenda, the budget and who follows up.` }] });
          h.setServer({ title: "Long note", contentJson: content, canEdit: true });
          start = performance.now();
          h.mountPage("bench");
        }
        let visibleMs: number | null = null;
        const painted = (then: (ms: number) => void) => requestAnimationFrame(() => setTimeout(() => then(performance.now() - start)));
        const check = () => {
          const drawn = document.querySelectorAll("[data-slate-editor='true'] [data-slate-node='element']");
          const end = drawn[drawn.length - 1];
          const whole = !!end?.textContent?.startsWith(last);
          if (visibleMs === null && end && (whole || end.getBoundingClientRect().bottom >= window.innerHeight)) {
            visibleMs = -1;
            painted((ms) => (visibleMs = ms));
          }
          if (whole) painted((ms) => resolve({ visibleMs: visibleMs !== null && visibleMs >= 0 ? visibleMs : ms, wholeMs: ms }));
          else requestAnimationFrame(check);
        };
        check();
      }),
    { n: blocks, bare },
  );
  return { page, visibleMs, wholeMs };
}

// Sends each character's key down and up on a fixed schedule, as a typist's keys arrive, whether or
// not the page has handled the ones before.
async function typeOnSchedule(cdp: CDPSession, text: string): Promise<number> {
  const sent: Array<Promise<unknown>> = [];
  const start = Date.now();
  for (let i = 0; i < text.length; i++) {
    const wait = start + i * kKeyGapMs - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    const ch = text[i];
    const key = ch === " " ? { key: " ", code: "Space", windowsVirtualKeyCode: 32 } : { key: ch, code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0) };
    sent.push(cdp.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, unmodifiedText: ch, ...key }));
    sent.push(cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...key }));
  }
  const spanMs = Date.now() - start;
  await Promise.all(sent);
  return spanMs;
}

type KeyEvent = { name: string; duration: number };
const kUnreported = 16;

// The 95th percentile of the key downs' durations; below the event timing's threshold, the
// threshold.
function p95KeyDown(events: KeyEvent[], keys: number): number {
  const downs = events.filter((e) => e.name === "keydown").map((e) => e.duration);
  const fromTop = keys - Math.ceil(keys * 0.95);
  return downs.length > fromTop ? downs.sort((a, b) => b - a)[fromTop] : kUnreported;
}

async function typeOnce(blocks: number, bare: boolean): Promise<{ visibleMs: number; wholeMs: number; sentMs: number; doneMs: number; dropped: number; longestKeyMs: number; p95KeyMs: number; overBudget: number }> {
  const { page, visibleMs, wholeMs } = await openNote(blocks, bare);
  const target = Math.floor(blocks / 2);
  const block = page.locator("[data-slate-node='element']", { hasText: `Block ${target}:` });
  await block.click();
  await page.keyboard.press("End");
  // Read by its place among the note's blocks: finding it by its text again would read every
  // block's text on the page's main thread, under the last keys.
  const blockText = () => page.evaluate((i) => document.querySelectorAll("[data-slate-editor='true'] [data-slate-node='element']")[i]?.textContent ?? "", target);
  const before = await blockText();
  if (!before.startsWith(`Block ${target}:`)) throw new Error(`block ${target} reads "${before.slice(0, 40)}"`);
  await page.evaluate(() => ((window as unknown as { __keyEvents: KeyEvent[] }).__keyEvents.length = 0));
  const cdp = await page.context().newCDPSession(page);
  const text = typedText();
  const start = Date.now();
  const sentMs = await typeOnSchedule(cdp, text);
  // Done: every key is in, or the text has stood still for a second (keys were lost).
  let last = "";
  for (let still = 0; last.length < before.length + text.length && still < 20 && Date.now() - start < 300_000; ) {
    await page.waitForTimeout(50);
    const now = await blockText();
    still = now === last ? still + 1 : 0;
    last = now;
  }
  const doneMs = Date.now() - start;
  const got = last.startsWith(before) ? last.slice(before.length) : last;
  const events = await page.evaluate(() => (window as unknown as { __keyEvents: KeyEvent[] }).__keyEvents);
  await rig.closeWindows();
  return {
    visibleMs,
    wholeMs,
    sentMs,
    doneMs,
    dropped: got === text ? 0 : Math.max(1, text.length - got.length),
    longestKeyMs: Math.max(0, ...events.map((e) => e.duration)),
    p95KeyMs: p95KeyDown(events, text.length),
    overBudget: events.filter((e) => e.duration > kKeyBudgetMs).length,
  };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports a long note's opening and typing", async () => {
  const cases: Array<[string, number, boolean]> = [
    ["baseline: 100 blocks", 100, false],
    ["2,000 blocks", 2000, false],
    ["the browser alone: a bare editable of 2,000 paragraphs", 2000, true],
  ];
  const runs = new Map<string, Array<Awaited<ReturnType<typeof typeOnce>>>>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, count, bare] of cases) runs.get(name)?.push(await typeOnce(count, bare));
  const of = (name: string, key: Exclude<keyof Awaited<ReturnType<typeof typeOnce>>, never>) => median((runs.get(name) ?? []).map((r) => r[key]));
  const worst = (name: string, key: "longestKeyMs" | "overBudget") => Math.max(...(runs.get(name) ?? []).map((r) => r[key]));
  const base = cases[0][0];
  const ratio = (ms: number, key: "visibleMs" | "wholeMs") => `×${(ms / of(base, key)).toFixed(2)} of the baseline, ${((ms / kOpenBudgetMs) * 100).toFixed(0)}% of ${kOpenBudgetMs} ms`;
  const lines = [`note opening and typing over ${kRuns} runs (median):`];
  for (const [name] of cases) {
    const visible = of(name, "visibleMs");
    const whole = of(name, "wholeMs");
    const longest = of(name, "longestKeyMs");
    const p95 = of(name, "p95KeyMs");
    lines.push(
      `  ${name}: the screenful painted after ${visible.toFixed(1)} ms (${ratio(visible, "visibleMs")}), the whole note after ${whole.toFixed(1)} ms (${ratio(whole, "wholeMs")}); ` +
        `${of(name, "dropped")} of ${kTyped} keys dropped, sent over ${(of(name, "sentMs") / 1000).toFixed(1)} s, all in after ${(of(name, "doneMs") / 1000).toFixed(1)} s; ` +
        `longest key event ${longest.toFixed(0)} ms (${((longest / kKeyBudgetMs) * 100).toFixed(0)}% of ${kKeyBudgetMs} ms, baseline ${of(base, "longestKeyMs").toFixed(0)} ms), ${of(name, "overBudget")} over it (the worst run: ${worst(name, "longestKeyMs").toFixed(0)} ms, ${worst(name, "overBudget")} over); ` +
        `key down p95 ${p95 <= kUnreported ? `under ${kUnreported}` : p95.toFixed(0)} ms`,
    );
  }
  console.log(lines.join("\n"));
}, 900_000);
