// The main window's frame on the fake hosted backend: the meeting recovery button over every
// route, the redirects to onboarding that leave no entry behind, and the page frame's return to
// the top.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

const entry = (state: unknown) => ({ state, version: 0 });
const path = (page: Page) => new URL(page.url()).pathname;
// The document's history, counted from the entries it started with.
const kStartLength = "window.__startLength = history.length;";
const historyIndex = (page: Page) =>
  page.evaluate(() => ({ idx: (history.state as { idx?: number } | null)?.idx, added: history.length - (window as unknown as { __startLength: number }).__startLength }));
const logged = (page: Page, text: string) =>
  page.evaluate((t) => (window as unknown as { __zarnTest: { logger: { getHistory(): Array<{ message: string }> } } }).__zarnTest.logger.getHistory().some((e) => e.message.startsWith(t)), text);

async function go(page: Page, to: string): Promise<void> {
  await page.evaluate((t) => {
    history.pushState(null, "", t);
    dispatchEvent(new PopStateEvent("popstate"));
  }, to);
}

const job = {
  sessionId: "s1",
  state: "persisted",
  attemptCount: 0,
  createdAt: Date.UTC(2026, 11, 16, 9),
  updatedAt: Date.UTC(2026, 11, 16, 9),
  processing: false,
  workspaceId: null,
  title: "Standup",
  micPath: "/run/zarn-test/meeting-audio/s1-mic.opus",
};

describe("the meeting recovery button", () => {
  it.each([
    ["signed out, on the sign-in page", {}, "/sign-in", job, "Waiting", "Sign in to retry", true],
    [
      "signed in, during onboarding",
      {
        "zarn-auth": entry({ isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: false, workspaceName: null }),
        "zarn-permissions": entry({ hasCompletedOnboarding: false, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }),
      },
      "/onboarding",
      { ...job, workspaceId: "w_ada" },
      "Queued",
      null,
      false,
    ],
  ])("shows an unfinished meeting %s", async (_name, storage, landing, listed, status, detail, retryDisabled) => {
    await rig.seedStorage(storage);
    // Signed out means the authentication library holds no session either.
    if (!("zarn-auth" in storage)) rig.core.authStore.clear();
    rig.core.answer("list_meeting_jobs", [listed]).answer("get_meeting_recording_state", { phase: "idle" });
    const page = await rig.open("app", "/");
    await eventually(() => path(page) === landing, 20_000);
    const button = page.getByTestId("meeting-recovery-button");
    await button.waitFor();
    expect(await button.innerText()).toBe("Finishing meeting…");
    await button.click();
    const dialog = page.getByRole("dialog", { name: "Meeting recovery" });
    const cell = dialog.getByTestId("meeting-job-status");
    expect(await cell.innerText()).toBe(status);
    expect(await cell.getAttribute("title")).toBe(detail);
    expect(await dialog.getByRole("button", { name: "Retry recovery" }).isDisabled()).toBe(retryDisabled);
  });

  it("is not drawn twice on a workspace page", async () => {
    rig.core.answer("list_meeting_jobs", [{ ...job, workspaceId: "w_ada" }]);
    const page = await rig.open("app", "/");
    await eventually(() => path(page) === "/w_ada/home", 20_000);
    await page.getByTestId("meeting-recovery-button").first().waitFor();
    expect(await page.getByTestId("meeting-recovery-button").count()).toBe(1);
  });
});

describe("a redirect to onboarding", () => {
  // The workspace layout's re-check sends an onboarded user with a revoked permission there; with
  // accessibility gone the start-up work sends them too.
  it.each([
    ["microphone revoked", "microphone", ["[permission-check] Missing permissions"]],
    ["accessibility revoked", "accessibility", ["[backend-initializer] Permissions:"]],
  ])("replaces the page it leaves: %s", async (_name, revoked, lines) => {
    rig.core.answer(`plugin:macos-permissions|check_${revoked}_permission`, false);
    const page = await rig.open("app", "/", { init: kStartLength });
    await eventually(() => path(page) === "/onboarding", 20_000);
    for (const line of lines) await eventually(() => logged(page, line));
    await page.locator(".onboarding h1").waitFor();
    // A second redirect that the first overtook lands on its next turn.
    await new Promise((r) => setTimeout(r, 300));
    // Back has no workspace page to return to, so it cannot bounce the user straight back here.
    expect(await historyIndex(page)).toEqual({ idx: 0, added: 0 });
  });
});

describe("the page frame", () => {
  it("returns the scrolled page to the top when the path or the query changes", async () => {
    const page = await rig.open("app", "/");
    await eventually(() => path(page) === "/w_ada/home", 20_000);
    await go(page, "/w_ada/stats");
    await page.getByRole("heading", { name: "Your stats" }).waitFor();
    // The page scrolls in its own column, the nearest scrolling ancestor of its heading; made taller
    // than the window whichever page shows, so the offset is the frame's doing alone.
    const column = (to?: number) =>
      page.evaluate((top) => {
        let e = document.querySelector("main h1")!.parentElement;
        while (e && !["auto", "scroll"].includes(getComputedStyle(e).overflowY)) e = e.parentElement;
        if (!e!.querySelector("[data-tall]")) {
          const tall = document.createElement("div");
          tall.dataset.tall = "";
          tall.style.height = "5000px";
          e!.firstElementChild!.appendChild(tall);
        }
        if (top !== undefined) e!.scrollTo({ top });
        return e!.scrollTop;
      }, to);
    const scrolled = () => column();
    const scrollDown = async () => expect(await column(2000)).toBe(2000);

    await scrollDown();
    await go(page, "/w_ada/stats?range=week");
    await eventually(async () => (await scrolled()) === 0);

    await scrollDown();
    await go(page, "/w_ada/logs");
    await page.getByRole("heading", { name: "Logs" }).waitFor();
    expect(await scrolled()).toBe(0);
  });
});
