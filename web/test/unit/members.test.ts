import { describe, expect, it } from "vitest";
import { relativeDate } from "../../src/members/relative-date";
import { inviteAddress, isManager, isUsableLink, rowControls } from "../../src/members/rules";

const kNow = Date.parse("2026-06-15T12:00:00.000Z");
const kDay = 86_400_000;
const daysAgo = (d: number) => kNow - d * kDay;

describe("relative join dates", () => {
  it.each([
    [0, "Today"],
    [0.99, "Today"],
    [1, "Yesterday"],
    [2, "2 days ago"],
    [6, "6 days ago"],
    [7, "1 week ago"],
    [14, "2 weeks ago"],
    [29, "4 weeks ago"],
    [30, "1 month ago"],
    [59, "1 month ago"],
    [60, "2 months ago"],
    [364, "12 months ago"],
    [365, "1 year ago"],
    [730, "2 years ago"],
    // Ahead: a date a moment in the future is a day ahead (whole days rounded down).
    [-0.01, "in 1 day"],
    [-1, "in 1 day"],
    [-2, "in 2 days"],
    [-7, "in 1 week"],
    [-29, "in 4 weeks"],
    [-30, "in 1 month"],
    [-90, "in 3 months"],
  ])("%s days ago reads %j", (days, text) => {
    expect(relativeDate(daysAgo(days), kNow)).toBe(text);
    expect(relativeDate(new Date(daysAgo(days)).toISOString(), kNow)).toBe(text);
  });

  it("gives nothing for a date it cannot read", () => {
    expect(relativeDate("last spring", kNow)).toBeNull();
  });
});

describe("invite links", () => {
  it.each([
    ["no link", null, false],
    ["no expiry", { token: "t", expiresAt: null, revokedAt: null }, true],
    ["expiring later", { token: "t", expiresAt: kNow + 1, revokedAt: null }, true],
    ["expiring now", { token: "t", expiresAt: kNow, revokedAt: null }, false],
    ["expired as text", { token: "t", expiresAt: "2026-06-14T00:00:00.000Z", revokedAt: null }, false],
    ["revoked", { token: "t", expiresAt: kNow + kDay, revokedAt: kNow - 1 }, false],
    ["an unreadable expiry", { token: "t", expiresAt: "soon", revokedAt: null }, false],
  ])("%s is usable: %s", (_name, link, usable) => {
    expect(isUsableLink(link, kNow)).toBe(usable);
  });

  it("points at the web app's join page with the token encoded", () => {
    expect(inviteAddress("a b&c", "https://app.zarn.ai/")).toBe("https://app.zarn.ai/join?token=a%20b%26c");
  });
});

describe("member rows", () => {
  const owner = { userId: "u_owner", isOwner: true };
  const other = { userId: "u_other", isOwner: false };
  it.each([
    ["a manager on the owner's row", owner, "u_me", true, false, ["Copy email"]],
    ["the owner on their own row", owner, "u_owner", true, false, ["Copy email"]],
    ["a manager on another member's row", other, "u_me", true, true, ["Copy email", "Remove"]],
    ["a member on their own row", other, "u_other", false, false, ["Copy email", "Leave"]],
    ["a manager on their own row", other, "u_other", true, true, ["Copy email", "Leave"]],
    ["a member on another member's row", other, "u_me", false, false, ["Copy email"]],
  ])("%s", (_name, row, me, manager, roleSelector, entries) => {
    expect(rowControls(row, me, manager)).toEqual({ roleSelector, entries });
  });

  it.each([
    [{ isOwner: true, role: "MEMBER" as const }, null, true],
    [{ isOwner: false, role: "ADMIN" as const }, null, true],
    [{ isOwner: false, role: "MEMBER" as const }, "SUPER_ADMIN", true],
    [{ isOwner: false, role: "MEMBER" as const }, "ADMIN", true],
    [{ isOwner: false, role: "MEMBER" as const }, "USER", false],
    [undefined, null, false],
  ])("manager %j with product role %j: %s", (mine, productRole, manager) => {
    expect(isManager(mine, productRole)).toBe(manager);
  });
});
