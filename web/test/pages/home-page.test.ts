// The personal home in a signed-in main window: the clip search's shortcut and the statistics
// image's download, whose outcome only the shell knows.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FunctionError } from "../fakes/hosted-backend/server";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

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
  await page.getByPlaceholder("Search clips…").waitFor();
  return page;
}

const searchFocused = (page: Page) => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.placeholder === "Search clips…");

describe("the clip search", () => {
  it("takes the focus on Control+F from the page and from another field, in place of the web view's own find", async () => {
    const page = await homePage();
    await page.evaluate(() => {
      const w = window as unknown as { __findPrevented?: boolean[] };
      w.__findPrevented = [];
      addEventListener("keydown", (e) => e.key === "f" && w.__findPrevented!.push(e.defaultPrevented));
      const other = document.createElement("input");
      other.id = "other-field";
      document.body.appendChild(other);
    });
    expect(await searchFocused(page)).toBe(false);

    await page.keyboard.press("Control+f");
    await eventually(() => searchFocused(page));

    await page.locator("#other-field").focus();
    expect(await searchFocused(page)).toBe(false);
    await page.keyboard.press("Control+f");
    await eventually(() => searchFocused(page));

    // A plain f is typed, not taken.
    await page.keyboard.press("f");
    expect(await page.getByPlaceholder("Search clips…").inputValue()).toBe("f");
    expect(await page.evaluate(() => (window as unknown as { __findPrevented: boolean[] }).__findPrevented)).toEqual([true, true, false]);
  });
});

describe("the statistics image's download", () => {
  it("says it was downloaded once the shell has saved it, and why not when it could not", async () => {
    const page = await homePage();
    const share = page.getByRole("button", { name: "Download stats image" });
    await eventually(async () => !(await share.isDisabled()), 20_000);
    await share.click();
    const shout = (detail: unknown) => page.evaluate((d) => dispatchEvent(new CustomEvent("zarn-download", { detail: d })), detail);
    const toast = (text: string) => page.locator("[data-sonner-toast]", { hasText: text });
    // Nothing claims the image was saved before the shell says so.
    await new Promise((r) => setTimeout(r, 300));
    expect(await toast("Stats image downloaded.").count()).toBe(0);

    // The shell may number a name already taken.
    await shout({ ok: true, name: "zarn-stats-2026-12-16 (2).png" });
    await toast("Stats image downloaded.").waitFor();
    expect(await toast("Saved zarn-stats").count()).toBe(0);
    await shout({ ok: false, name: "zarn-stats-2026-12-16.png", error: "No space left on device" });
    await toast("Could not save the download: No space left on device").waitFor();
    // Another file saved from the page keeps the shell's own words.
    await shout({ ok: true, name: "clip-7.ogg" });
    await toast("Saved clip-7.ogg to Downloads").waitFor();
    expect(await toast("Stats image downloaded.").count()).toBe(1);
    expect(rig.pageErrors).toEqual([]);
  });
});

describe("the home of a team workspace", () => {
  const db = () => rig.backend!.db;
  const activation = (page: Page) =>
    page.evaluate(() => (JSON.parse(localStorage.getItem("zarn-analytics") ?? "{}") as { state?: { setupItemsDone?: string[]; teamActivatedAt?: string | null } }).state ?? {});

  async function teamHome(): Promise<Page> {
    const page = await rig.open("app", "/w_team/home");
    await page.getByRole("heading", { name: "Recent notes" }).waitFor();
    await page.getByText("Kick-off").waitFor();
    return page;
  }

  const addNote = () => db().notes.push({ _id: "n1", workspaceId: "w_team", title: "Kick-off", ownerId: "u_bob", updatedAt: Date.now() - 60_000 });

  it("tells the owner the team is live, counts the team's activation, and Close hides the card for that workspace", async () => {
    addNote();
    for (const m of db().members) if (m.workspaceId === "w_team") m.active = true;
    let page = await teamHome();
    await page.getByRole("heading", { name: "Your team is live." }).waitFor();
    expect(await page.locator(".note-card").allTextContents()).toEqual(["Kick-off Bob · 1 min ago"]);
    await eventually(async () => (await activation(page)).teamActivatedAt != null);
    expect((await activation(page)).setupItemsDone).toEqual(expect.arrayContaining(["team_member_joined", "team_note_created"]));

    await page.getByRole("button", { name: "Close" }).click();
    await eventually(async () => (await page.getByRole("heading", { name: "Your team is live." }).count()) === 0);
    await rig.closeWindows();
    page = await teamHome();
    await new Promise((r) => setTimeout(r, 500));
    expect(await page.locator(".start-card").count()).toBe(0);
  });

  it("asks again for the recent notes alone on Try again, without reloading the window", async () => {
    addNote();
    // The notes table fails every read until the test mends it.
    let down = true;
    const rows = db().notes;
    Object.defineProperty(db(), "notes", {
      configurable: true,
      get: () => {
        if (down) throw new FunctionError("Server unavailable");
        return rows;
      },
    });
    const page = await rig.open("app", "/w_team/home");
    await page.getByRole("heading", { name: "Could not load recent notes" }).waitFor();
    expect(await page.getByText("Check your connection and try again.").isVisible()).toBe(true);
    await page.evaluate(() => Object.assign(window, { __sameDocument: true }));
    const asked = () => rig.backend!.received.filter((m) => m.type === "ModifyQuerySet" && JSON.stringify(m).includes('"udfPath":"notes:list"')).length;
    const before = asked();

    down = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator(".note-card", { hasText: "Kick-off" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { __sameDocument?: boolean }).__sameDocument)).toBe(true);
    expect(asked()).toBe(before + 1);
    expect(await page.getByRole("heading", { name: "Could not load recent notes" }).count()).toBe(0);
  });

  it("shows a member no start card until they are a workspace admin, and counts nothing of what they see", async () => {
    await seedSignedIn(rig, "u_bob");
    addNote();
    const memberAnswered = () => rig.backend!.received.some((m) => JSON.stringify(m).includes("workspaces:memberDetails"));
    let page = await teamHome();
    await eventually(memberAnswered);
    await new Promise((r) => setTimeout(r, 500));
    expect(await page.locator(".start-card").count()).toBe(0);

    db().members.find((m) => m._id === "m3")!.role = "ADMIN";
    await rig.closeWindows();
    page = await teamHome();
    await page.getByRole("heading", { name: "Get your team going" }).waitFor();
    await page.getByText("Invite a teammate").waitFor();
    expect(await page.getByRole("button", { name: "Invite" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "New note" }).count()).toBe(0);
    await new Promise((r) => setTimeout(r, 300));
    expect((await activation(page)).setupItemsDone ?? []).not.toContain("team_member_joined");
  });
});
