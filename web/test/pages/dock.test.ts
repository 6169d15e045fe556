// The navigation dock on the fake hosted backend: the page links for each kind of workspace, the
// offline icon, the mobile sign-in dialog's code on the page clock and across a reopening, the
// feedback dialog, and the assistant dialog's links.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => seedSignedIn(rig));
afterEach(async () => rig.closeWindows());

async function homePage(): Promise<Page> {
  const page = await rig.open("app", "/");
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await page.getByRole("navigation", { name: "Workspace" }).getByRole("link", { name: "Home" }).waitFor();
  return page;
}

const dock = (page: Page) => page.getByRole("navigation", { name: "Workspace" });
const menuButton = (page: Page) => page.getByRole("button", { name: "Switch workspace, Ada Lovelace account menu", exact: true });

async function choose(page: Page, item: string): Promise<void> {
  await page.getByRole("button", { name: "Switch workspace" }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

// What the shell lists for the windows where no tray icon is shown.
const kTrayItems = [
  { id: "open_app", text: "Open Zarn", enabled: true },
  { id: "settings", text: "Settings", enabled: true },
  { id: "quit", text: "Quit", enabled: true },
];

const handoffCalls = () => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === "deviceHandoff:create").length;
const queueTtls = (...ttls: number[]) => rig.backend!.db.handoffTtls.push(...ttls.map((ttlMs, i) => ({ _id: `ttl${i}`, ttlMs })));

describe("the dock", () => {
  it("shows Members only for a team workspace, and the menu switches to one", async () => {
    const page = await homePage();
    const links = async () => (await dock(page).getByRole("link").all()).map((l) => l.getAttribute("aria-label"));
    expect(await Promise.all(await links())).toEqual(["Home", "Notes Beta", "Settings"]);
    expect(await menuButton(page).locator(".dock-avatar").innerText()).toBe("AL");

    await choose(page, "Analytical Engines");
    await eventually(() => new URL(page.url()).pathname === "/w_team/home");
    await dock(page).getByRole("link", { name: "Members" }).waitFor();
    expect(await Promise.all(await links())).toEqual(["Home", "Notes Beta", "Settings", "Members"]);
    expect(await menuButton(page).locator(".dock-avatar").innerText()).toBe("A");
    expect(await dock(page).getByRole("link", { name: "Home" }).getAttribute("aria-current")).toBe("page");

    await choose(page, "Ada Lovelace");
    await eventually(() => new URL(page.url()).pathname === "/w_ada/home");
    await eventually(async () => (await dock(page).getByRole("link", { name: "Members" }).count()) === 0);
  });

  it("shows the offline icon while the network is down, and only then", async () => {
    const page = await homePage();
    const offline = dock(page).getByRole("img", { name: "You’re offline" });
    expect(await offline.count()).toBe(0);
    await page.context().setOffline(true);
    try {
      await offline.waitFor();
      await offline.hover();
      await page.getByRole("tooltip", { name: "You’re offline" }).waitFor();
    } finally {
      await page.context().setOffline(false);
    }
    await offline.waitFor({ state: "detached" });
  });
});

describe("the workspace menu", () => {
  const entries = async (page: Page) => {
    await page.getByRole("button", { name: "Switch workspace" }).click();
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitem", { name: "Send feedback" }).waitFor();
    return (await menu.getByRole("menuitem").allInnerTexts()).map((t) => t.trim());
  };

  it("offers Admin and View logs only to an administrator in debug mode", async () => {
    const ordinary = await entries(await homePage());
    expect(ordinary).not.toContain("Admin");
    expect(ordinary).not.toContain("View logs");
    await rig.closeWindows();

    rig.backend!.db.users.find((u) => u._id === "u_ada")!.role = "ADMIN";
    rig.core.answer("get_debug_mode", true);
    const page = await homePage();
    const admin = await entries(page);
    expect(admin).toEqual(expect.arrayContaining(["Admin", "Copy debug report", "View logs"]));
    expect(admin.indexOf("Admin")).toBeLessThan(admin.indexOf("Copy debug report"));
    expect(admin.indexOf("Copy debug report")).toBeLessThan(admin.indexOf("View logs"));
    await page.getByRole("menuitem", { name: "View logs" }).click();
    await eventually(() => new URL(page.url()).pathname === "/w_ada/logs");
  });

  it.each([
    { desktop: "with a tray icon", listed: [], offered: [] },
    { desktop: "with no tray icon", listed: kTrayItems, offered: ["Quit"] },
  ])("offers the tray's own actions only on a desktop $desktop, and Quit goes the tray's way", async ({ listed, offered }) => {
    rig.core.answer("get_tray_items_for_windows", listed);
    const page = await homePage();
    const asked = rig.core.callsOf("get_tray_items_for_windows").length;
    const menu = page.getByRole("menu");
    await page.getByRole("button", { name: "Switch workspace" }).click();
    await eventually(() => rig.core.callsOf("get_tray_items_for_windows").length > asked);
    if (offered.length > 0) await menu.getByRole("menuitem", { name: "Quit" }).waitFor();
    const items = (await menu.getByRole("menuitem").allInnerTexts()).map((t) => t.trim());
    // This window is what the tray's "Open Zarn" and "Settings" bring up: not repeated here.
    expect(items.filter((t) => ["Open Zarn", "Settings", "Quit"].includes(t))).toEqual(offered);
    if (offered.length === 0) return;
    expect(items.at(-1)).toBe("Quit");
    await new Screenshots("dock").take(page, "menu-without-a-tray");
    await menu.getByRole("menuitem", { name: "Quit" }).click();
    await eventually(() => rig.core.callsOf("activate_tray_item").length === 1);
    expect(rig.core.callsOf("activate_tray_item")[0].args).toEqual({ id: "quit" });
  });

  it("shows the version and checks for updates: the latest, then one to install", async () => {
    const page = await homePage();
    expect(await entries(page)).toContain("Check for updates");
    await page.getByText("Version 1.1.195").waitFor();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    await page.getByText("You're on the latest version").waitFor();

    rig.core.answer("check_for_update_on_channel", { available: true, latestVersion: "9.9.9", required: false, body: null });
    await entries(page);
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    await page.getByRole("dialog", { name: "Update available" }).getByText("Version 9.9.9").waitFor();
    await page.keyboard.press("Escape");
    expect(await entries(page)).toContain("Update available");
  });
});

describe("the mobile sign-in dialog", () => {
  it("shows only the newer code when reopened while a creation is pending", async () => {
    const page = await homePage();
    // The first creation answers late, after the reopened dialog's own code: 1:30 is the newer
    // code's countdown, 30s the older one's.
    rig.backend!.functionLatencyMs.set("deviceHandoff:create", 1500);
    queueTtls(90_000, 30_000);
    await choose(page, "Connect mobile app");
    const dialog = page.getByRole("dialog", { name: "Connect mobile app" });
    await dialog.getByRole("status", { name: "Creating a sign-in code" }).waitFor();
    await eventually(() => handoffCalls() === 1);
    rig.backend!.functionLatencyMs.delete("deviceHandoff:create");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await choose(page, "Connect mobile app");
    await dialog.getByText(/^Expires in 1:\d\d$/).waitFor();
    await eventually(() => rig.backend!.db.handoffs.length === 2, 5000);
    // The older answer has been sent; give the page time to receive it.
    await page.waitForTimeout(500);
    expect(await dialog.getByText(/^Expires in /).innerText()).toMatch(/^Expires in 1:\d\d$/);
  });

  it("says a creation failed and makes a code on Try again", async () => {
    const page = await homePage();
    rig.backend!.failNext("deviceHandoff:create", { message: "Server Error" });
    await choose(page, "Connect mobile app");
    const dialog = page.getByRole("dialog", { name: "Connect mobile app" });
    await dialog.getByText("Could not create a sign-in code. Please try again.").waitFor();
    await dialog.getByRole("button", { name: "Try again" }).click();
    await dialog.getByText(/^Expires in (2:00|1:\d\d)$/).waitFor();
  });
});

describe("the feedback dialog", () => {
  const submitted = () => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === "feedback:submit").map((m) => (m.args as unknown[])[0]);

  it("refuses empty feedback, keeps the text when the call fails, and sends it trimmed", async () => {
    const page = await homePage();
    await choose(page, "Send feedback");
    const dialog = page.getByRole("dialog", { name: "Send feedback" });
    const field = dialog.getByLabel("Your feedback");
    const send = dialog.getByRole("button", { name: "Send feedback" });
    expect(await send.isDisabled()).toBe(true);
    await field.fill("   ");
    expect(await send.isDisabled()).toBe(true);
    await field.press("Control+Enter");
    await dialog.getByText("Please enter your feedback").waitFor();
    expect(submitted()).toEqual([]);

    await field.fill("  Loved the dock  ");
    for (const [failure, shown] of [
      [{ message: "boom", data: { message: "Feedback is paused for maintenance." } }, "Feedback is paused for maintenance."],
      [{ message: "Server Error" }, "Failed to send feedback"],
    ] as const) {
      rig.backend!.failNext("feedback:submit", failure);
      await send.click();
      await dialog.getByRole("alert").getByText(shown).waitFor();
      expect(await field.inputValue()).toBe("  Loved the dock  ");
    }

    await send.click();
    await page.getByText("Thanks for your feedback!").waitFor();
    await dialog.waitFor({ state: "detached" });
    expect(submitted()).toEqual([{ content: "Loved the dock" }, { content: "Loved the dock" }, { content: "Loved the dock" }]);
    expect(rig.backend!.db.feedback.map((f) => f.content)).toEqual(["Loved the dock"]);
  });
});

describe("the assistant dialog", () => {
  it("opens each editor's install link through the shell and says when one cannot open", async () => {
    const page = await homePage();
    rig.core.answer("plugin:opener|open_url", null);
    await choose(page, "Connect AI assistant");
    const dialog = page.getByRole("dialog", { name: "Connect AI assistant" });
    await dialog.getByText("https://app.zarn.ai/mcp", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Add to VS Code" }).click();
    await eventually(() => rig.core.callsOf("plugin:opener|open_url").length === 1);
    const vscode = String(rig.core.callsOf("plugin:opener|open_url")[0].args.url);
    expect(JSON.parse(decodeURIComponent(vscode.replace(/^vscode:mcp\/install\?/, "")))).toEqual({ name: "zarn", type: "http", url: "https://app.zarn.ai/mcp" });

    rig.core.fail("plugin:opener|open_url", "Not allowed to open url");
    await dialog.getByRole("button", { name: "Add to Cursor" }).click();
    await page.getByText("Could not open Cursor").waitFor();
    expect(String(rig.core.callsOf("plugin:opener|open_url")[1].args.url)).toMatch(/^cursor:\/\/anysphere\.cursor-deeplink\/mcp\/install\?name=zarn&config=/);

    rig.core.answer("plugin:clipboard-manager|write_text", null);
    await dialog.getByRole("group", { name: "Claude Code" }).getByRole("button", { name: "Copy command" }).click();
    await dialog.getByRole("group", { name: "Claude Code" }).getByRole("button", { name: "Copied" }).waitFor();
  });
});

describe("the debug report", () => {
  it("reports the network error the account check noted", async () => {
    rig.backend!.db.users.find((u) => u._id === "u_ada")!.role = "ADMIN";
    const page = await homePage();
    // The current-user query's next fetch fails without a status, as a dropped request does; the
    // report's text is kept where the browser clipboard would take it.
    await page.evaluate(async () => {
      navigator.clipboard.writeText = async (text) => void ((window as unknown as { __copied: string }).__copied = text);
      const queries = (window as unknown as { __zarnTest: { queries: { fetchQuery(o: object): Promise<unknown> } } }).__zarnTest.queries;
      await queries.fetchQuery({ queryKey: ["users:getCurrent"], queryFn: () => Promise.reject(new Error("Failed to fetch")), staleTime: 0, retry: false }).catch(() => undefined);
    });
    await choose(page, "Copy debug report");
    await page.getByText("Debug report copied to clipboard").waitFor();
    const report = await page.evaluate(() => (window as unknown as { __copied: string }).__copied);
    const section = report.split("=== NETWORK AND SYNC STATE ===\n")[1].split("\n\n=== ")[0];
    expect(JSON.parse(section).networkStore).toMatchObject({ hasNetworkError: true, isOnline: true });
  });
});

describe("the mobile sign-in code on the page clock", () => {
  it("turns a code into the expired message exactly when its countdown reaches zero", async () => {
    const page = await homePage();
    queueTtls(3000);
    // The clock belongs to the whole browser context: it runs on again for the tests after this one.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    try {
      await expiresAtZero(page);
    } finally {
      await page.clock.resume();
    }
  });
});

async function expiresAtZero(page: Page): Promise<void> {
  await choose(page, "Connect mobile app");
  const dialog = page.getByRole("dialog", { name: "Connect mobile app" });
  await dialog.getByText("Expires in 3s").waitFor();
  await dialog.getByRole("img", { name: "QR code for signing in to Zarn on your phone" }).waitFor();
  await page.clock.runFor(2999);
  await dialog.getByText("Expires in 1s").waitFor();
  expect(await dialog.getByText("This code expired. Create a new code to continue.").count()).toBe(0);
  await page.clock.runFor(1);
  await dialog.getByText("This code expired. Create a new code to continue.").waitFor();
  expect(await dialog.getByRole("img", { name: /QR code/ }).count()).toBe(0);

  await dialog.getByRole("button", { name: "Create new code" }).click();
  await dialog.getByText("Expires in 2:00").waitFor();
  expect(handoffCalls()).toBe(2);
}

