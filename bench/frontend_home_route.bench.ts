// How soon the main window shows its home route after a signed-in start: the built front end in
// headless Chromium with the fake bridge and the fake hosted backend (the page-test rig), timed
// inside the page from the document's start (its time origin) to the moment the home page greets
// the user by the hosted backend's name and shows the clip list's heading. The baseline, in the same run, is a
// signed-out start to the sign-in page's heading: the same window's start with no account work.
//
//   cd web && npm run build:test && npm run bench:home-route  [ZARN_BENCH_RUNS=7]
//
// Reported per case: the median over the runs, its ratio to the baseline's median, and its share
// of the 1.5 s budget.

import { afterAll, beforeAll, it } from "vitest";
import { answerStartUp, Rig } from "../web/test/rig/rig";

const kBudgetMs = 1500;
const kRuns = Number(process.env.ZARN_BENCH_RUNS ?? 5);
const kSession = "__convexAuthJWT_zarndesktopauth";
const kRefresh = "__convexAuthRefreshToken_zarndesktopauth";

// Records, against the document's time origin, when `ready` first holds.
const readyProbe = (ready: string) => `
  (() => {
    const check = () => {
      if (window.__zarnReadyAt === undefined && (${ready})) window.__zarnReadyAt = performance.now();
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
  })();`;

const kHomeReady = `location.pathname === "/w_ada/home" &&
  [...document.querySelectorAll("h1")].some((h) => h.textContent === "Welcome back, Ada Lovelace") &&
  [...document.querySelectorAll("h2")].some((h) => h.textContent === "Your clips")`;
const kSignInReady = `[...document.querySelectorAll("h1")].some((h) => h.textContent === "Sign in to Zarn")`;

const entry = (state: unknown) => ({ state, version: 0 });
const kWorkspace = { id: "w_ada", name: "Ada's workspace", type: "PERSONAL", owner: { id: "u_ada", name: "Ada Lovelace", email: "ada@example.test", avatarUrl: null }, _count: { members: 1 } };

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());

async function signedIn(workspaceStored: boolean): Promise<void> {
  const tokens = rig.backend!.signIn("u_ada");
  rig.core.authStore.set(kSession, tokens.token);
  rig.core.authStore.set(kRefresh, tokens.refreshToken);
  await rig.seedStorage({
    "zarn-auth": entry({ isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: true, workspaceName: workspaceStored ? "Ada's workspace" : null }),
    "zarn-permissions": entry({ hasCompletedOnboarding: true, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }),
    "zarn-workspace": entry({ currentWorkspace: workspaceStored ? kWorkspace : null, personalWorkspaceId: workspaceStored ? "w_ada" : null }),
  });
}

async function startOnce(prepare: () => Promise<void>, ready: string): Promise<number> {
  rig.backend!.reset();
  rig.core.authStore.clear();
  rig.core.reset();
  answerStartUp(rig.core);
  await prepare();
  const page = await rig.open("app", "/", { init: readyProbe(ready) });
  await page.waitForFunction(() => (window as unknown as { __zarnReadyAt?: number }).__zarnReadyAt !== undefined, null, { timeout: 20_000 });
  const at = await page.evaluate(() => (window as unknown as { __zarnReadyAt: number }).__zarnReadyAt);
  await rig.closeWindows();
  return at;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("reports the home route's readiness after a signed-in start", async () => {
  const cases: Array<[string, () => Promise<void>, string]> = [
    ["baseline: signed out, sign-in page", () => rig.seedStorage({}), kSignInReady],
    ["signed in, workspace stored", () => signedIn(true), kHomeReady],
    ["signed in, workspace list from the hosted backend", () => signedIn(false), kHomeReady],
  ];
  const times = new Map<string, number[]>(cases.map(([name]) => [name, []]));
  // Interleaved, so a slow moment of the machine falls on every case alike.
  for (let run = 0; run < kRuns; ++run) for (const [name, prepare, ready] of cases) times.get(name)!.push(await startOnce(prepare, ready));
  const base = median(times.get(cases[0][0])!);
  const lines = [`home route readiness over ${kRuns} runs (median, from the document's start):`];
  for (const [name] of cases) {
    const m = median(times.get(name)!);
    lines.push(`  ${name.padEnd(52)} ${m.toFixed(0).padStart(6)} ms  ${(m / base).toFixed(2)} of the baseline  ${(m / kBudgetMs).toFixed(2)} of the 1.5 s budget`);
  }
  console.log(lines.join("\n"));
}, 600_000);
