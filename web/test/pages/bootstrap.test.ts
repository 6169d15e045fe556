import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerStartUp, eventually, Rig } from "../rig/rig";
import { windowLabels, type WindowLabel } from "../../src/bindings/windows.generated";

let rig: Rig;
const pages = {} as Record<WindowLabel, Page>;
// The names the windows report under, which are not all their labels.
const kNames: Record<WindowLabel, string> = { app: "main", main: "floating", overlay: "overlay", caret: "caret" };

beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  answerStartUp(rig.core);
  for (const label of windowLabels) {
    pages[label] = await rig.open(label);
    // The application window lands on its sign-in page; the others show their labels until their pages land.
    await pages[label].waitForSelector(label === "app" ? "h1:text('Sign in to Zarn')" : `[data-window="${label}"]`);
  }
});
afterAll(async () => rig?.close());

const logs = (module: string) =>
  rig.core.callsOf("log_from_frontend").filter((c) => c.args.module === module).map((c) => [c.window, c.args.level, c.args.message]);

describe("window start-up in the production build", () => {
  it("renders every window under the shell's policy and starts the error reporter with its window name", async () => {
    expect(rig.violations).toEqual([]);
    expect(rig.pageErrors).toEqual([]);
    await eventually(() => logs("sentry").length === 4);
    expect(logs("sentry").sort()).toEqual(
      windowLabels.map((l) => [l, "info", `[${kNames[l]}] renderer sentry initialized for Zarn@1.1.195`]).sort(),
    );
  });

  it("gives the overlay and caret the dark theme at once and the hosted windows when their tree mounts", async () => {
    for (const label of windowLabels) {
      const classes = await pages[label].evaluate(() => [...document.documentElement.classList]);
      expect(classes, label).toContain("dark");
      expect(classes, label).not.toContain("light");
    }
  });

  it("forwards console errors into the back end's log under the window's error module", async () => {
    await pages.overlay.evaluate(() => console.error("overlay broke", { code: 7 }));
    await eventually(() => logs("overlay:error").length === 1);
    expect(logs("overlay:error")).toEqual([["overlay", "error", 'overlay broke {"code":7}']]);
  });

  it("swallows the floating bar's dropped hosted-backend request, and reports the same rejection in the main window", async () => {
    const reject = (page: Page) =>
      page.evaluate(() => {
        void Promise.reject(new TypeError("Load failed (zarn.convex.cloud)"));
      });
    const envelopes = () => rig.core.callsOf("plugin:sentry|envelope").map((c) => String(c.args.envelope));
    await reject(pages.main);
    await reject(pages.app);
    await eventually(() => logs("react-renderer").length >= 1);
    await eventually(() => envelopes().some((e) => e.includes('"source":"unhandled-rejection"')));
    await new Promise((r) => setTimeout(r, 300));
    expect(logs("react-renderer")).toEqual([["app", "error", expect.stringMatching(/^\[main\] unhandled-rejection: Load failed \(zarn\.convex\.cloud\) \(event [0-9a-f]{32}\)$/)]]);
    expect(logs("floating:error")).toEqual([]);
    expect(logs("main:error")).toEqual([["app", "error", expect.stringMatching(/^Unhandled rejection: TypeError: Load failed \(zarn\.convex\.cloud\) at /)]]);
    // Events only: the reporter's batched log lines carry the same text, in an envelope of their own
    // that a slow run sees arrive within the wait.
    const reported = envelopes().filter((e) => e.includes('"type":"event"') && e.includes("Load failed"));
    expect(reported).toHaveLength(1);
    expect(reported[0]).toContain('"window":"main"');
  });

  it("reports a window error with its place, logs it as a renderer error and forwards it under the window's error module", async () => {
    await pages.caret.evaluate(() => {
      setTimeout(() => {
        throw new RangeError("caret out of range");
      }, 0);
    });
    await eventually(() => logs("caret:error").length === 1);
    await eventually(() => logs("react-renderer").some(([w]) => w === "caret"));
    await new Promise((r) => setTimeout(r, 300));
    expect(logs("react-renderer").filter(([w]) => w === "caret")).toEqual([
      ["caret", "error", expect.stringMatching(/^\[caret\] window-error: caret out of range \(event [0-9a-f]{32}\)$/)],
    ]);
    expect(logs("caret:error")).toEqual([["caret", "error", expect.stringMatching(/^RangeError: caret out of range at /)]]);
    const events = rig.core
      .callsOf("plugin:sentry|envelope")
      .map((c) => String(c.args.envelope))
      .filter((e) => e.includes('"type":"event"') && e.includes("caret out of range"));
    expect(events).toHaveLength(1);
    const event = JSON.parse(events[0].split("\n")[2]) as { tags: Record<string, string>; extra: Record<string, unknown> };
    expect(event.tags).toMatchObject({ source: "window-error", window: "caret", desktop_window: "caret" });
    expect(event.extra).toMatchObject({ message: "Uncaught RangeError: caret out of range", lineno: expect.any(Number), colno: expect.any(Number) });
  });
});
