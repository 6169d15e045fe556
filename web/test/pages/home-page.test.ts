// The personal home in a signed-in main window: the clip search's shortcut and the statistics
// image's download, whose outcome only the shell knows.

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
  it("says what the shell reports: the saved name, or why it was not saved", async () => {
    const page = await homePage();
    const share = page.getByRole("button", { name: "Download stats image" });
    await eventually(async () => !(await share.isDisabled()), 20_000);
    await share.click();
    const shout = (detail: unknown) => page.evaluate((d) => dispatchEvent(new CustomEvent("zarn-download", { detail: d })), detail);

    await shout({ ok: true, name: "zarn-stats-2026-12-16 (2).png" });
    await page.getByText("Saved zarn-stats-2026-12-16 (2).png to Downloads").waitFor();
    await shout({ ok: false, error: "No space left on device" });
    await page.getByText("Could not save the download: No space left on device").waitFor();
    // Nothing claims the image was saved before the shell says so.
    expect(await page.getByText("Stats image downloaded.").count()).toBe(0);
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
