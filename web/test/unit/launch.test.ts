import { describe, expect, it } from "vitest";
import { launchDecision } from "../../src/app/gates";

describe("the launch gate", () => {
  const base = { signedIn: true, onboarded: true, hasWorkspace: false, online: true, authLoading: false };
  it.each([
    ["signed out while the library loads", { signedIn: false, authLoading: true }, "auth-loading"],
    ["signed out", { signedIn: false }, "login"],
    ["signed in, not onboarded", { onboarded: false }, "onboarding"],
    ["with a workspace, even offline", { hasWorkspace: true, online: false }, "home"],
    ["no workspace, online: waits for the list", {}, "auth-loading"],
    ["no workspace, offline", { online: false }, "network-required"],
  ])("%s", (_n, over, decision) => {
    expect(launchDecision({ ...base, ...over })).toBe(decision);
  });
});
