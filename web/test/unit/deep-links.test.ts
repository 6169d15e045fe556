import { describe, expect, it } from "vitest";
import { deepLinkAction, isSafeNext, linkOf } from "../../src/links/deep-links";

const signedIn = { signedIn: true, currentWorkspaceId: "wCur" };
const go = (to: string) => ({ kind: "navigate", to });
const toast = (title: string, description: string) => expect.objectContaining({ kind: "toast", title, description });

describe("deep links", () => {
  it.each([
    ["host notes with one segment is the notes page of the current workspace", "zarn://notes/abc", signedIn, go("/wCur/notes")],
    ["host W with notes/N is note N of W", "zarn://WsAbC/notes/n42", signedIn, go("/WsAbC/notes/n42")],
    ["the development scheme", "zarn-dev://WsAbC/notes/n42", signedIn, go("/WsAbC/notes/n42")],
    ["host W with a page name is that page of W", "zarn://W9/settings", signedIn, go("/W9/settings")],
    ["notes with three segments is not a note", "zarn://W9/notes/a/b", signedIn, go("/W9/notes")],
    ["a page host without a workspace", "zarn://stats", { signedIn: true, currentWorkspaceId: null }, toast("Cannot open link", "No workspace selected. Please select a workspace first.")],
    ["a page host in upper case", "zarn://HOME", signedIn, go("/wCur/home")],
    ["login with a safe next while signed in", "zarn://login?next=/W/settings", signedIn, go("/W/settings")],
    ["login with a safe next while signed out", "zarn://login?next=/W/settings", { signedIn: false, currentWorkspaceId: null }, go("/sign-in")],
    ["login with a next of two slashes", "zarn://login?next=//evil.example/x", signedIn, go("/sign-in")],
    ["login with a next holding ..", "zarn://login?next=/W/../admin", signedIn, go("/sign-in")],
    ["login without next", "zarn://login", signedIn, go("/sign-in")],
    ["join with a token", "zarn://join?token=a b&c", signedIn, go("/join?token=a%20b")],
    ["join without a token", "zarn://join", signedIn, toast("Invalid join link", "Missing invite token")],
    ["onboarding", "zarn://onboarding?x=1", signedIn, go("/onboarding")],
    ["an unknown host without segments", "zarn://weird", signedIn, toast("Unknown link", 'The link "zarn://weird" is not recognized')],
    ["an unknown first segment", "zarn://W/nowhere", signedIn, toast("Unknown link", 'The link "zarn://W/nowhere" is not recognized')],
    ["text that is no URL", "not a link", signedIn, toast("Failed to open link", "The link format is invalid")],
  ])("%s", (_name, link, ctx, expected) => {
    expect(deepLinkAction(link, ctx)).toEqual(expected);
  });

  it.each([
    ["/W/settings", true],
    ["/W/notes/n1", true],
    ["/W", false],
    ["/a/b/c/d", false],
    ["W/settings", false],
    ["/W/set tings", false],
    ["/W//x", false],
    ["/W/..", false],
  ])("next %s is safe: %s", (next, safe) => {
    expect(isSafeNext(next)).toBe(safe);
  });

  it.each([
    ["zarn://home", "zarn://home"],
    ['["zarn://stats","zarn://home"]', "zarn://stats"],
    ["[]", null],
    ["[broken", null],
    [42, null],
  ])("takes the link of %s", (payload, link) => {
    expect(linkOf(payload)).toBe(link);
  });
});
