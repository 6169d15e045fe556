import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { kDesktopFacts } from "../../src/platform/facts";
import { answerStartUp, eventually, Rig } from "../rig/rig";
import type { WindowLabel } from "../../src/bindings/windows.generated";
import { accountIdentity } from "../fakes/hosted-backend/tokens";

const kSession = "__convexAuthJWT_zarndesktopauth";
const kRefresh = "__convexAuthRefreshToken_zarndesktopauth";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());

beforeEach(() => {
  rig.backend!.reset();
  rig.core.authStore.clear();
  rig.core.reset();
  answerStartUp(rig.core);
});
afterEach(async () => rig.closeWindows());

const entry = (state: unknown) => ({ state, version: 0 });

/** A session the library holds for `subject`, and the account state a previous start left. */
async function signedIn(subject: string, extra: Record<string, unknown> = {}): Promise<void> {
  const tokens = rig.backend!.signIn(subject);
  rig.core.authStore.set(kSession, tokens.token);
  rig.core.authStore.set(kRefresh, tokens.refreshToken);
  await rig.seedStorage({
    "zarn-auth": entry({ isAuthenticated: true, user: { id: subject }, isWorkspaceOwner: false, workspaceName: null }),
    "zarn-permissions": entry({ hasCompletedOnboarding: true, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }),
    ...extra,
  });
}

const kOffline = `Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => !window.__offline }); window.__offline = true;`;

async function goOffline(page: Page): Promise<void> {
  await page.evaluate(() => {
    Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => false });
    window.dispatchEvent(new Event("offline"));
  });
}

const path = (page: Page) => new URL(page.url()).pathname;
const probe = <T>(page: Page, fn: string) => page.evaluate(`(${fn})(window.__zarnTest)`) as Promise<T>;

describe("the launch gate", () => {
  it("shows the reconnect screen on an offline start with a session and no workspace, and never asks for the list", async () => {
    await signedIn("u_ada");
    // Truly offline, the hosted backend answers nothing: the page's offline flag alone leaves the
    // socket up, and the account's answer would pick a workspace and land on its home.
    rig.backend!.latencyMs = 60_000;
    const page = await rig.open("app", "/", { init: kOffline });
    await page.getByRole("heading", { name: "Reconnect to finish loading Zarn" }).waitFor();
    expect(await page.getByText("Zarn needs an internet connection to load your workspace.").isVisible()).toBe(true);
    expect(await page.getByRole("status", { name: "Opening Zarn" }).count()).toBe(0);
    expect(path(page)).toBe("/");
    const asked = rig.backend!.received.flatMap((m) => (m.type === "ModifyQuerySet" ? (m.modifications as Array<{ udfPath?: string }>) : []));
    expect(asked.filter((q) => q.udfPath?.startsWith("workspaces:listForCurrentUser"))).toEqual([]);
  });

  it("shows the loading screen online until the workspaces arrive, then lands on the chosen home", async () => {
    await signedIn("u_ada", { "zarn-workspace": entry({ currentWorkspace: null, personalWorkspaceId: null }) });
    rig.backend!.latencyMs = 1500;
    // At the document's own address, as the shell opens the window.
    const page = await rig.open("app");
    await page.getByRole("status", { name: "Opening Zarn" }).waitFor();
    expect(await page.getByText("Opening your workspace…").isVisible()).toBe(true);
    await eventually(() => path(page) === "/w_ada/home", 20_000);
    expect(await probe<string>(page, "(t) => t.stores.auth.getState().user.name")).toBe("Ada Lovelace");
    // Back never returns to the gate: the landing replaced its entry.
    expect(await page.evaluate(() => (history.state as { idx: number }).idx)).toBe(0);
  });

  it("waits on the loading screen when the account has no workspace", async () => {
    await signedIn("u_cy");
    const page = await rig.open("app", "/");
    await eventually(() => rig.backend!.received.some((m) => m.type === "ModifyQuerySet" && JSON.stringify(m).includes("workspaces:listForCurrentUser")));
    await eventually(async () => (await probe<string>(page, "(t) => t.stores.auth.getState().user?.name")) === "cy");
    await new Promise((r) => setTimeout(r, 500));
    expect(await page.getByRole("status", { name: "Opening Zarn" }).isVisible()).toBe(true);
    expect(path(page)).toBe("/");
  });

  it("moves to the reconnect screen when the network goes while it waits", async () => {
    await signedIn("u_ada");
    rig.backend!.latencyMs = 5000;
    const page = await rig.open("app", "/");
    await page.getByRole("status", { name: "Opening Zarn" }).waitFor();
    await goOffline(page);
    await page.getByRole("heading", { name: "Reconnect to finish loading Zarn" }).waitFor();
  });
});

describe("stored entries that do not fit", () => {
  it("start every window on the defaults, never a blank one", async () => {
    await rig.seedStorage({
      "zarn-settings": "{not json",
      "zarn-auth": entry([1, 2]),
      "zarn-workspace": entry({ currentWorkspace: { id: 7 } }),
      "zarn-permissions": "null",
      "zarn-snippets": entry({ snippetsByWorkspaceId: { w: "x" } }),
      "zarn-dictionary-words": entry({ dictionaryWordsByWorkspaceId: [] }),
      "zarn-analytics": JSON.stringify({ state: { stepsSent: 5 }, version: 1 }),
    });
    const page = await rig.open("app", "/");
    await page.getByRole("heading", { name: "Sign in to Zarn" }).waitFor();
    expect(await probe<string>(page, "(t) => t.stores.settings.getState().language")).toBe("en");
    for (const label of ["main", "overlay", "caret"] as const) {
      const other = await rig.open(label);
      await other.locator("[data-window]").waitFor();
    }
    expect(rig.pageErrors).toEqual([]);
  });
});

describe("settings across the four windows", () => {
  const windows: WindowLabel[] = ["main", "overlay", "caret"];
  async function openAll(): Promise<Page[]> {
    await rig.seedStorage({});
    const pages = [await rig.open("app", "/")];
    for (const w of windows) pages.push(await rig.open(w));
    for (const p of pages) await p.waitForFunction(() => (window as unknown as { __zarnTest?: unknown }).__zarnTest !== undefined);
    return pages;
  }
  const setting = (page: Page, field: string) => probe<unknown>(page, `(t) => t.stores.settings.getState()[${JSON.stringify(field)}]`);

  it("reaches the other three windows without a reload", async () => {
    const [app, ...others] = await openAll();
    for (const p of others) await p.evaluate(() => Object.assign(window, { notReloaded: true }));
    await probe(app, `(t) => t.stores.settings.getState().setLanguage("fr")`);
    for (const p of others) await eventually(async () => (await setting(p, "language")) === "fr");
    // And back the other way, from the caret window.
    await probe(others[2], `(t) => t.stores.settings.getState().setSoundCuesEnabled(false)`);
    await eventually(async () => (await setting(app, "soundCuesEnabled")) === false);
    for (const p of others) expect(await p.evaluate(() => "notReloaded" in window)).toBe(true);
  });

  it("keeps the old style everywhere when set_floating_bar_style fails, and surfaces the command's text", async () => {
    const [app, ...others] = await openAll();
    rig.core.fail("set_floating_bar_style", "the floating bar is not ready", 100);
    const outcome = await probe<string>(app, `(t) => t.stores.settings.getState().setFloatingBarStyle("wide").then(() => "resolved", (e) => e.message)`);
    expect(outcome).toBe("the floating bar is not ready");
    expect(await setting(app, "floatingBarStyle")).toBe("compact");
    await new Promise((r) => setTimeout(r, 300));
    for (const p of others) expect(await setting(p, "floatingBarStyle")).toBe("compact");
    expect(rig.core.callsOf("set_floating_bar_style").map((c) => c.args.style)).toEqual(["wide"]);
  });
});

// Records, at the first write of the account entry with a user, what the other entries held.
const kWriteWatch = `
  (() => {
    const set = Storage.prototype.setItem;
    window.__atFirstUser = null;
    Storage.prototype.setItem = function (k, v) {
      if (k === "zarn-auth" && window.__atFirstUser === null && JSON.parse(v).state.user?.id) {
        window.__atFirstUser = {
          user: JSON.parse(v).state.user.id,
          snippets: JSON.parse(localStorage.getItem("zarn-snippets")).state.snippetsByWorkspaceId,
          words: JSON.parse(localStorage.getItem("zarn-dictionary-words")).state.dictionaryWordsByWorkspaceId,
          queries: window.__zarnTest.queries.getQueryCache().getAll().map((q) => q.queryKey[0]),
        };
      }
      return set.call(this, k, v);
    };
  })();`;

describe("signing in", () => {
  it("empties the vocabulary, snippet and query caches of the last account before the first user record is stored", async () => {
    await rig.seedStorage({
      "zarn-auth": entry({ isAuthenticated: false, user: null }),
      "zarn-permissions": entry({ hasCompletedOnboarding: true, permissionsGranted: {} }),
      "zarn-snippets": entry({ snippetsByWorkspaceId: { w_ada: [{ id: "s1", trigger: "sig" }] } }),
      "zarn-dictionary-words": entry({ dictionaryWordsByWorkspaceId: { w_ada: [{ id: "d1", word: "Lovelace" }] } }),
    });
    const tokens = rig.backend!.signIn("u_bob");
    rig.core.answer("start_central_sign_in", { kind: "session", authToken: tokens.token, refreshToken: tokens.refreshToken }, 200);
    const page = await rig.open("app", "/", { init: kWriteWatch });
    await eventually(() => path(page) === "/sign-in");
    await probe(page, `(t) => t.queries.setQueryData(["snippets", "w_ada"], [{ id: "s1" }])`);
    await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).click();
    await page.getByRole("button", { name: "Waiting for your browser…" }).waitFor();
    await eventually(() => path(page) === "/w_bob/home", 20_000);
    const at = (await page.evaluate(() => (window as unknown as { __atFirstUser: unknown }).__atFirstUser)) as Record<string, unknown>;
    expect(at).toEqual({ user: "u_bob", snippets: {}, words: {}, queries: [] });
    // The session went to the back end's store, refresh token first.
    const keys = rig.core.callsOf("auth_storage_set").map((c) => c.args.key);
    expect(keys.slice(0, 2)).toEqual([kRefresh, kSession]);
  });

  it.each([
    ["an error result", { error: "  " }, "We couldn't sign you in. Please try again."],
    ["an error result with its text", { error: " The browser was closed. " }, "The browser was closed."],
    ["a result that is not a session", { value: { kind: "pending", authToken: "a", refreshToken: "b" } }, "We couldn't sign you in. Please try again."],
  ])("stores nothing for %s and shows the text", async (_n, answer, text) => {
    await rig.seedStorage({});
    if ("error" in answer) rig.core.fail("start_central_sign_in", answer.error as string);
    else rig.core.answer("start_central_sign_in", answer.value);
    const page = await rig.open("app", "/sign-in");
    await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).click();
    await page.getByRole("alert").filter({ hasText: text }).waitFor();
    expect(rig.core.callsOf("auth_storage_set")).toEqual([]);
    expect(await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).isEnabled()).toBe(true);
  });
});

describe("a sign-out by the authentication library", () => {
  it.each([
    ["offline", true, false],
    ["online", false, true],
  ])("while %s logs out, and marks the session expired only online", async (_n, offline, expired) => {
    await signedIn("u_ada");
    // The browser stays open while the notice shows.
    rig.core.answer("start_central_sign_in", { kind: "pending" }, 10_000);
    const page = await rig.open("app", "/");
    await eventually(() => path(page) === "/w_ada/home", 20_000);
    if (offline) await goOffline(page);
    await probe(page, `(t) => t.signOut()`);
    await eventually(() => path(page) === "/sign-in", 20_000);
    expect(await probe<boolean>(page, "(t) => t.stores.auth.getState().isAuthenticated")).toBe(false);
    expect(rig.core.callsOf("hide_floating_bar").length).toBeGreaterThan(0);
    if (expired) {
      await page.getByText("Your session expired, so we're signing you back in.").waitFor();
      await eventually(() => rig.core.callsOf("start_central_sign_in").length === 1);
    } else {
      await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).waitFor();
      expect(await page.getByText("Your session expired").count()).toBe(0);
      expect(rig.core.callsOf("start_central_sign_in")).toEqual([]);
    }
  });
});

describe("the worker token", () => {
  it("mints once while a slow mint runs, whatever online and visibility events arrive, and again on demand after", async () => {
    await signedIn("u_ada");
    rig.backend!.functionLatencyMs.set("users:createWorkerToken", 2000);
    const mints = () => rig.backend!.received.filter((m) => m.type === "Mutation" && String(m.udfPath).startsWith("users:createWorkerToken"));
    const page = await rig.open("app", "/");
    await eventually(() => mints().length === 1, 20_000);
    await page.evaluate(() => {
      window.dispatchEvent(new Event("online"));
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event("online"));
    });
    await eventually(() => rig.core.callsOf("set_worker_token").some((c) => c.args.token === "wt_1"), 10_000);
    expect(mints()).toHaveLength(1);
    expect(rig.core.callsOf("set_worker_token").map((c) => [c.args.token, c.args.ownerIdentity])).toEqual([["wt_1", accountIdentity("u_ada")]]);
    expect(mints()[0].args).toEqual([{ workspaceId: "w_ada" }]);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await eventually(() => mints().length === 2);
  });
});

describe("the workspace synchroniser", () => {
  it("preloads the workspace's snippets and vocabulary on a page that lists neither", async () => {
    await signedIn("u_ada");
    const page = await rig.open("app", "/w_ada/stats");
    const lists = () =>
      rig
        .backend!.received.flatMap((m) => (m.type === "ModifyQuerySet" ? (m.modifications as Array<{ udfPath?: string; args?: unknown[] }>) : []))
        .filter((q) => /^(snippets|dictionaryWords):list/.test(q.udfPath ?? ""))
        .map((q) => [q.udfPath?.split(":")[0], q.args]);
    await eventually(() => lists().length >= 2, 20_000);
    expect(path(page)).toBe("/w_ada/stats");
    expect(lists()).toEqual(
      expect.arrayContaining([
        ["snippets", [{ workspaceId: "w_ada" }]],
        ["dictionaryWords", [{ workspaceId: "w_ada" }]],
      ]),
    );
  });
});

describe("the title bar", () => {
  // Chromium here names Linux in its user agent in both cases: only the shell's facts differ.
  it.each([
    ["the window manager draws them", {}, 0],
    ["the platform has the page draw them", { platform: { ...kDesktopFacts, drawsWindowButtons: true } }, 3],
  ])("draws window buttons as the shell's facts say: %s", async (_name, options, count) => {
    await rig.seedStorage({});
    const page = await rig.open("app", "/sign-in", options);
    await page.getByRole("heading", { name: "Sign in to Zarn" }).waitFor();
    expect(await page.evaluate(() => navigator.userAgent)).toMatch(/Linux/);
    const buttons = page.locator("header.title-bar").getByRole("button", { name: /^(Minimize|Maximize|Close) window$/ });
    expect(await buttons.count()).toBe(count);
  });
});

describe("the update dialog", () => {
  const update = (required: boolean) => ({ available: true, currentVersion: "1.1.195", latestVersion: "1.2.0", body: "Faster paste.", required });
  async function openDialog(required: boolean): Promise<Page> {
    await rig.seedStorage({});
    rig.core.answer("check_for_update_on_channel", update(required));
    const page = await rig.open("app", "/sign-in");
    await page.getByRole("button", { name: "Update available" }).click();
    await page.getByRole("dialog").waitFor();
    return page;
  }

  it("keeps a required update's dialog through Escape and outside clicks, with no Later", async () => {
    const page = await openDialog(true);
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator("h2").textContent()).toBe("Update required");
    expect(await dialog.textContent()).toContain("Version 1.2.0 is required before you can keep recording.");
    expect(await dialog.textContent()).toContain("What’s newFaster paste.");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 300);
    await new Promise((r) => setTimeout(r, 200));
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Later" }).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __zarnUpdateBlocking?: boolean }).__zarnUpdateBlocking)).toBe(true);
    expect(rig.core.callsOf("hide_floating_bar")).toHaveLength(1);
  });

  it("starts one install for two quick clicks", async () => {
    rig.core.answer("install_update_on_channel", null, 800);
    const page = await openDialog(false);
    const install = page.getByRole("dialog").getByRole("button", { name: "Install and relaunch" });
    await install.click();
    await install.click();
    await page.getByText("Install already in progress...").waitFor();
    await new Promise((r) => setTimeout(r, 1000));
    expect(rig.core.callsOf("install_update_on_channel")).toHaveLength(1);
  });

  it("closes an optional dialog with Escape, and signed out the floating bar stays hidden while the block ends", async () => {
    const page = await openDialog(false);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.evaluate(() => "__zarnUpdateBlocking" in window)).toBe(false);
    expect(rig.core.callsOf("show_floating_bar")).toEqual([]);
    const blocking = rig.core.callsOf("plugin:event|emit").filter((c) => c.args.event === "update-blocking").map((c) => c.args.payload);
    expect(blocking).toEqual([{ blocking: true }, { blocking: false }]);
  });

  it("closes when a meeting phase other than IDLE arrives, with the text", async () => {
    const page = await openDialog(false);
    rig.core.emit("recording-state-update", { meetingPhase: "RECORDING" });
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByText("Stop the meeting before installing an update.").waitFor();
  });
});
