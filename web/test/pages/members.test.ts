// The members and join pages on the fake hosted backend: what each row offers the owner and a
// member, a role that goes back when its call fails, removal, an expired invite link, and joining
// a workspace one already belongs to or a new one.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

const kDay = 86_400_000;

async function signedInAs(subject: string): Promise<void> {
  await seedSignedIn(rig, subject);
  rig.core.answer("plugin:clipboard-manager|write_text", null);
}

async function membersPage(workspaceId = "w_team"): Promise<Page> {
  const page = await rig.open("app", `/${workspaceId}/members`);
  await page.getByRole("heading", { name: "Members", exact: true }).waitFor();
  return page;
}

const row = (page: Page, userId: string) => page.locator(`tr[data-member="${userId}"]`);

async function menuOf(page: Page, userId: string): Promise<string[]> {
  await row(page, userId).getByRole("button", { name: "Open actions" }).click();
  const entries = await row(page, userId).getByRole("menuitem").allTextContents();
  await row(page, userId).getByRole("button", { name: "Open actions" }).click();
  return entries;
}

// The role control is a list box: its trigger shows the chosen role, a pick opens it and clicks one.
const shownRole = async (role: Locator) => (await role.textContent())?.trim();
async function pickRole(page: Page, role: Locator, name: string): Promise<void> {
  await role.click();
  await page.getByRole("option", { name, exact: true }).click();
}

const mutations = (path: string) => rig.backend!.received.filter((m) => m.type === "Mutation" && m.udfPath === path).map((m) => (m.args as unknown[])[0]);

describe("the members page", () => {
  beforeEach(() => signedInAs("u_ada"));

  it("gives the owner's row no role selector and no removal, and another member's row both", async () => {
    rig.backend!.db.members.find((m) => m._id === "m3")!.joinedAt = new Date(Date.now() - 3 * kDay).toISOString();
    const page = await membersPage();
    await row(page, "u_bob").waitFor();
    const ada = row(page, "u_ada");
    await expect(ada.textContent()).resolves.toContain("Ada Lovelace (You)");
    expect(await ada.getByRole("combobox").count()).toBe(0);
    expect(await ada.getByText("Owner", { exact: true }).count()).toBe(1);
    expect(await menuOf(page, "u_ada")).toEqual(["Copy email"]);

    const bob = row(page, "u_bob");
    expect(await shownRole(bob.getByRole("combobox", { name: "Role of Bob" }))).toBe("Member");
    expect(await bob.getByText("3 days ago").count()).toBe(1);
    expect(await menuOf(page, "u_bob")).toEqual(["Copy email", "Remove"]);

    await bob.getByRole("button", { name: "Open actions" }).click();
    await bob.getByRole("menuitem", { name: "Copy email" }).click();
    await page.getByText("Email copied to clipboard").waitFor();
    expect(rig.core.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual(["bob@example.test"]);
  });

  it("puts a role back with the error when its call fails, and keeps one that succeeds", async () => {
    const page = await membersPage();
    const role = row(page, "u_bob").getByRole("combobox", { name: "Role of Bob" });
    await role.waitFor();
    rig.backend!.functionLatencyMs.set("workspaces:updateMemberRole", 400);
    rig.backend!.failNext("workspaces:updateMemberRole", { message: "offline" });
    await pickRole(page, role, "Admin");
    // Shown before the answer, back after it.
    expect(await shownRole(role)).toBe("Admin");
    await page.getByText("Failed to update role").waitFor();
    await eventually(async () => (await shownRole(role)) === "Member");
    expect(rig.backend!.db.members.find((m) => m._id === "m3")!.role).toBeUndefined();

    await eventually(async () => !(await role.isDisabled()));
    await pickRole(page, role, "Admin");
    await page.getByText("Role updated").waitFor();
    await eventually(async () => !(await role.isDisabled()));
    expect(await shownRole(role)).toBe("Admin");
    expect(rig.backend!.db.members.find((m) => m._id === "m3")!.role).toBe("ADMIN");
  });

  it("removes a member after the confirmation with the workspace named", async () => {
    const page = await membersPage();
    await row(page, "u_bob").getByRole("button", { name: "Open actions" }).click();
    await row(page, "u_bob").getByRole("menuitem", { name: "Remove" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Remove Bob?" });
    await dialog.getByText("This will remove them from Analytical Engines. They will lose access to all workspace resources.").waitFor();
    await dialog.getByRole("button", { name: "Remove" }).click();
    await page.getByText("Bob has been removed").waitFor();
    await eventually(async () => (await row(page, "u_bob").count()) === 0);
    expect(mutations("workspaces:removeMember")).toEqual([{ userId: "u_bob", workspaceId: "w_team" }]);
  });

  it("offers a new link in place of an expired one, and copies the invite address", async () => {
    rig.backend!.db.joinLinks.push({ _id: "jl_old", workspaceId: "w_team", token: "old-token", expiresAt: Date.now() - 1000, revokedAt: null });
    const page = await membersPage();
    const card = page.getByRole("region", { name: "Invite Link" });
    await card.getByText("Create a link to invite team members").waitFor();
    await card.getByRole("button", { name: "Create Invite Link" }).click();
    await page.getByText("Invite link created").waitFor();
    await card.getByText("Share your link to invite people to Analytical Engines").waitFor();
    await card.getByRole("button", { name: "Copy Link" }).click();
    await page.getByText("Link copied to clipboard").waitFor();
    const token = rig.backend!.db.joinLinks.at(-1)!.token as string;
    expect(token).not.toBe("old-token");
    expect(rig.core.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual([`https://app.zarn.ai/join?token=${token}`]);
  });

  it("says when the members could not be loaded, and loads them again on Try again", async () => {
    // Refused while the caller's membership is missing, answered once it is back.
    const db = rig.backend!.db;
    const mine = db.members.splice(db.members.findIndex((m) => m._id === "m2"), 1)[0];
    const page = await membersPage();
    await page.getByText("Some member details could not be loaded.").waitFor();
    db.members.push(mine);
    await page.getByRole("button", { name: "Try again" }).click();
    await row(page, "u_bob").waitFor();
    await eventually(async () => (await page.getByText("Some member details could not be loaded.").count()) === 0);
  });

  it("shows only the team notice for a personal workspace", async () => {
    const page = await membersPage("w_ada");
    await page.getByText("Team management is only available for team workspaces.").waitFor();
    expect(await page.getByText("Team Members").count()).toBe(0);
    expect(await page.getByRole("region", { name: "Invite Link" }).count()).toBe(0);
  });
});

describe("the members page for a member", () => {
  beforeEach(() => signedInAs("u_bob"));

  it("offers leaving on one's own row and nothing to manage", async () => {
    rig.backend!.db.joinLinks.push({ _id: "jl_1", workspaceId: "w_team", token: "live", expiresAt: Date.now() + kDay, revokedAt: null });
    const page = await membersPage();
    await row(page, "u_ada").waitFor();
    expect(await page.getByRole("combobox").count()).toBe(0);
    expect(await row(page, "u_bob").getByText("Member", { exact: true }).count()).toBe(1);
    expect(await menuOf(page, "u_bob")).toEqual(["Copy email", "Leave"]);
    expect(await menuOf(page, "u_ada")).toEqual(["Copy email"]);
    expect(await page.getByRole("region", { name: "Invite Link" }).count()).toBe(0);

    await row(page, "u_bob").getByRole("button", { name: "Open actions" }).click();
    await row(page, "u_bob").getByRole("menuitem", { name: "Leave" }).click();
    await page.getByRole("alertdialog", { name: "Leave Analytical Engines?" }).getByRole("button", { name: "Leave" }).click();
    await page.getByText("You have left Analytical Engines").waitFor();
    await eventually(() => new URL(page.url()).pathname !== "/w_team/members");
    expect(rig.backend!.db.members.some((m) => m.workspaceId === "w_team" && m.userId === "u_bob")).toBe(false);
  });
});

describe("the members page for a workspace admin", () => {
  beforeEach(() => signedInAs("u_bob"));

  it("gives the admin the other members' roles and removal, but nothing over the owner", async () => {
    rig.backend!.db.members.find((m) => m._id === "m3")!.role = "ADMIN";
    rig.backend!.db.members.push({ _id: "m_cy", workspaceId: "w_team", userId: "u_cy" });
    const page = await membersPage();
    await row(page, "u_cy").waitFor();
    const owner = row(page, "u_ada");
    expect(await owner.getByRole("combobox").count()).toBe(0);
    expect(await owner.getByText("Owner", { exact: true }).count()).toBe(1);
    expect(await menuOf(page, "u_ada")).toEqual(["Copy email"]);
    expect(await shownRole(row(page, "u_cy").getByRole("combobox", { name: "Role of cy" }))).toBe("Member");
    expect(await menuOf(page, "u_cy")).toEqual(["Copy email", "Remove"]);
    expect(await menuOf(page, "u_bob")).toEqual(["Copy email", "Leave"]);
    await page.getByRole("region", { name: "Invite Link" }).waitFor();
  });
});

describe("the join page", () => {
  const link = (token: string, expiresAt: number) => rig.backend!.db.joinLinks.push({ _id: `jl_${token}`, workspaceId: "w_team", token, expiresAt, revokedAt: null });

  it("tells a member they already belong, without a welcome", async () => {
    await signedInAs("u_ada");
    link("team-token", Date.now() + kDay);
    const page = await rig.open("app", "/join?token=team-token");
    await page.getByRole("heading", { name: "Join Analytical Engines" }).waitFor();
    await page.getByText("Member", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Join workspace" }).click();
    await page.getByText("You're already a member of Analytical Engines.").waitFor();
    expect(await page.getByText("Welcome to Analytical Engines!").count()).toBe(0);
    expect(rig.backend!.db.members.filter((m) => m.workspaceId === "w_team" && m.userId === "u_ada")).toHaveLength(1);
    await page.getByRole("button", { name: "Open workspace" }).click();
    await eventually(() => new URL(page.url()).pathname === "/w_team/home");
  });

  it("welcomes a new member into the workspace's home", async () => {
    await signedInAs("u_cy");
    link("team-token", Date.now() + kDay);
    const page = await rig.open("app", "/join?token=team-token");
    await page.getByRole("button", { name: "Join workspace" }).click();
    await page.getByText("Welcome to Analytical Engines!").waitFor();
    await eventually(() => new URL(page.url()).pathname === "/w_team/home");
    expect(rig.backend!.db.members.some((m) => m.workspaceId === "w_team" && m.userId === "u_cy")).toBe(true);
  });

  it.each([
    ["an expired link", "/join?token=old-token", "Unable to join", "This invite link is invalid or has expired."],
    ["no token", "/join", "Invalid invite link", "No invite token was provided. Please check your link and try again."],
  ])("refuses %s", async (_name, path, title, text) => {
    await signedInAs("u_cy");
    link("old-token", Date.now() - 1000);
    const page = await rig.open("app", path);
    await page.getByRole("heading", { name: title }).waitFor();
    await page.getByText(text).waitFor();
    expect(await page.getByRole("button", { name: "Join workspace" }).count()).toBe(0);
    expect(mutations("joinLinks:accept")).toEqual([]);
  });
});

describe("creating a team workspace", () => {
  beforeEach(() => signedInAs("u_ada"));

  it("refuses an empty name without a call, and keeps the name with the error when the call fails", async () => {
    const page = await membersPage("w_ada");
    await page.evaluate(() =>
      (window as unknown as { __zarnTest: { stores: { modal: { getState(): { openModal(id: string): void } } } } }).__zarnTest.stores.modal.getState().openModal("CREATE_WORKSPACE"),
    );
    const name = page.getByLabel("Workspace name");
    await name.fill("   ");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await page.getByText("Workspace name is required").waitFor();
    expect(mutations("workspaces:create")).toEqual([]);

    rig.backend!.failNext("workspaces:create", { message: "offline" });
    await name.fill("Difference Engines");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await page.getByText("Could not create workspace. Please try again.").waitFor();
    expect(await name.inputValue()).toBe("Difference Engines");
    expect(rig.backend!.db.workspaces.some((w) => w.name === "Difference Engines")).toBe(false);
  });
});
