// The look of the onboarding, members, join and admin pages and of the dialogs outside the pages:
// each state passes axe (contrast included) and is screenshotted, and the pages hold at the window
// sizes people use (no horizontal scroll, no control outside the window or over another).

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";
import { expectAccessible, settled } from "../rig/axe";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("look-people");
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];
const kCheck = "plugin:macos-permissions|check_";
// The dock is another part's, checked by its own tests; these check what is drawn above it.
const kScope = { exclude: [".dock-frame"] };

beforeEach(async () => {
  await seedSignedIn(rig);
  for (const name of ["accessibility", "microphone", "screen_recording"]) rig.core.answer(`${kCheck}${name}_permission`, name !== "screen_recording");
  rig.core
    .answer("plugin:clipboard-manager|write_text", null)
    .answer("set_recording_blocked", null)
    .answer("reset_renderer_recording_blocks", null)
    .answer("get_audio_devices", [])
    .answer("get_selected_audio_device_id", null)
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("trigger_meeting_job_pass", null)
    .answer("get_floating_bar_display", { style: "compact", notchWidth: null })
    .answer("set_floating_bar_expanded", null)
    .answer("get_start_at_login", false)
    .answer("ax_get_cached_context", { capturedAt: 0 })
    .answer("get_system_info", {
      os: "linux",
      arch: "x86_64",
      osVersion: "Debian 12",
      cpuCount: 8,
      cpuBrand: "Test CPU",
      memoryUsagePercent: 42,
      usedMemory: 4294967296,
      totalMemory: 17179869184,
      availableMemory: 8589934592,
      processMemoryPercent: 1.5,
      processMemory: 268435456,
      appName: "Zarn",
      appVersion: "1.1.195",
      hostname: "desk",
    });
});

async function ready(page: Page, size = kSizes[0]): Promise<Page> {
  await page.setViewportSize(size);
  await page.evaluate(() => document.fonts.ready);
  await settled(page.locator("body"));
  return page;
}

async function openRoute(path: string, heading: string, size = kSizes[0]): Promise<Page> {
  const page = await rig.open("app", path);
  await page.getByRole("heading", { name: heading, exact: true }).first().waitFor();
  return ready(page, size);
}

/** What breaks the layout: a horizontal scroll bar (the document's or a scroller's), a control or
 *  heading reaching out of the window, and two controls drawn over each other. */
async function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const name = (e: Element) => `${e.tagName.toLowerCase()} "${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40)}"`;
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) faults.push(`the window scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
    for (const e of document.querySelectorAll<HTMLElement>("body *")) {
      const { overflowX } = getComputedStyle(e);
      if ((overflowX === "auto" || overflowX === "scroll") && e.scrollWidth > e.clientWidth + 1) faults.push(`${name(e)} scrolls sideways`);
    }
    const shown = (e: Element) => {
      const b = e.getBoundingClientRect();
      return b.width > 0 && b.height > 0 && getComputedStyle(e).visibility !== "hidden" && !e.closest("[aria-hidden=true]");
    };
    const controls = [...document.querySelectorAll("button, [role=combobox], input, textarea, select")].filter(shown);
    for (const e of [...controls, ...[...document.querySelectorAll("h1, h2, h3")].filter(shown)]) {
      const b = e.getBoundingClientRect();
      if (b.left < -0.5 || b.right > innerWidth + 0.5) faults.push(`${name(e)} reaches out of the window (${Math.round(b.left)}–${Math.round(b.right)})`);
    }
    for (let i = 0; i < controls.length; i++)
      for (let j = i + 1; j < controls.length; j++) {
        const [a, b] = [controls[i], controls[j]];
        if (a.contains(b) || b.contains(a)) continue;
        const [p, q] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
        const overlap = Math.min(p.right, q.right) - Math.max(p.left, q.left) > 1 && Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 1;
        if (overlap) faults.push(`${name(a)} overlaps ${name(b)}`);
      }
    return faults;
  });
}

/** axe, the layout at both sizes, and a screenshot at each. */
async function looksRight(page: Page, what: string): Promise<void> {
  for (const size of kSizes) {
    await ready(page, size);
    await expectAccessible(page, `${what} at ${size.width} × ${size.height}`, kScope);
    expect(await layoutFaults(page), `${what} at ${size.width} × ${size.height}`).toEqual([]);
    await shots.take(page, `${what}-${size.width}x${size.height}`);
  }
}

const openModal = (page: Page, id: string, payload?: unknown) =>
  page.evaluate(
    ([id, payload]) =>
      (window as unknown as { __zarnTest: { stores: { modal: { getState(): { openModal(id: string, payload?: unknown): void } } } } }).__zarnTest.stores.modal
        .getState()
        .openModal(id as string, payload),
    [id, payload] as const,
  );

describe("the admin console", () => {
  it.each(["System", "Toasts", "Links", "Colors", "Debug", "Context", "Meeting"])("the %s tab passes axe and holds", async (tab) => {
    const page = await openRoute("/w_ada/admin", "Admin console");
    await page.getByRole("tab", { name: tab }).click();
    await page.getByRole("tabpanel").waitFor();
    if (tab === "System") await page.getByText("Debian 12").waitFor();
    await looksRight(page, `admin-${tab.toLowerCase()}`);
  });
});

describe("the members and join pages", () => {
  it("a team's members, with the invite link, pass axe and hold", async () => {
    const page = await openRoute("/w_team/members", "Members");
    await page.locator('tr[data-member="u_bob"]').waitFor();
    await page.getByRole("region", { name: "Invite Link" }).getByRole("button").first().waitFor();
    await looksRight(page, "members-team");
  });

  it("a row's actions menu and the role list pass axe", async () => {
    const page = await openRoute("/w_team/members", "Members");
    const bob = page.locator('tr[data-member="u_bob"]');
    await bob.getByRole("button", { name: "Open actions" }).click();
    await bob.getByRole("menu").waitFor();
    await expectAccessible(page, "the members page with a row's menu open", kScope);
    await shots.take(page, "members-row-menu");
    await page.keyboard.press("Escape");
    await bob.getByRole("combobox", { name: "Role of Bob" }).click();
    const list = page.getByRole("listbox");
    await list.waitFor();
    await settled(list);
    await expectAccessible(page, "the role list", { include: "[role=listbox]" });
    await shots.take(page, "members-role-list");
  });

  it("a personal workspace's notice passes axe and holds", async () => {
    const page = await openRoute("/w_ada/members", "Members");
    await page.getByText("Team management is only available for team workspaces.").waitFor();
    await looksRight(page, "members-personal");
  });

  it("the join page without a token passes axe and holds", async () => {
    const page = await openRoute("/join", "Invalid invite link");
    await looksRight(page, "join-no-token");
  });
});

describe("the onboarding steps", () => {
  async function firstRun(): Promise<Page> {
    await rig.seedStorage({
      "zarn-auth": { state: { isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: false, workspaceName: null }, version: 0 },
      "zarn-permissions": { state: { hasCompletedOnboarding: false, permissionsGranted: { accessibility: false, microphone: false, screenRecording: false } }, version: 0 },
    });
    const page = await rig.open("app", "/");
    await page.getByRole("heading", { name: "What will you dictate most?" }).waitFor();
    return ready(page);
  }

  it("the intent question, answered, passes axe and holds", async () => {
    const page = await firstRun();
    await page.getByRole("radio", { name: /Documents/ }).click();
    await page.getByRole("radio", { name: "With a team" }).click();
    await looksRight(page, "onboarding-intent");
  });

  it("the permissions step passes axe and holds", async () => {
    const page = await firstRun();
    await page.getByRole("button", { name: "Skip", exact: true }).click();
    await page.getByRole("region", { name: "Meeting audio" }).waitFor();
    await eventually(async () => page.getByRole("button", { name: "Continue", exact: true }).isEnabled());
    await looksRight(page, "onboarding-permissions");
  });
});

describe("the dialogs", () => {
  it.each([
    ["SEND_FEEDBACK", "Send feedback"],
    ["CREATE_WORKSPACE", "Create workspace"],
  ])("%s passes axe at rest and with its error, and holds", async (id, name) => {
    const page = await openRoute("/w_ada/members", "Members");
    await openModal(page, id);
    const dialog = page.getByRole("dialog", { name });
    await dialog.waitFor();
    await settled(dialog);
    await looksRight(page, `dialog-${id.toLowerCase()}`);
    // An empty submission shows the dialog's own error.
    await dialog.locator("form").evaluate((f: HTMLFormElement) => f.requestSubmit());
    await dialog.getByRole("alert").waitFor();
    await expectAccessible(page, `${name} with its error`, kScope);
    await shots.take(page, `dialog-${id.toLowerCase()}-error`);
  });

  it("the update dialog passes axe and holds", async () => {
    await rig.seedStorage({});
    rig.core.answer("check_for_update_on_channel", { available: true, currentVersion: "1.1.195", latestVersion: "1.2.0", body: "Faster paste.\n- Clearer notes", required: false });
    const page = await rig.open("app", "/sign-in");
    await page.getByRole("button", { name: "Update available" }).click();
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.waitFor();
    await settled(dialog);
    await looksRight(page, "dialog-update");
  });
});
