// What a deep link from the back end does: a place in the window or a toast that says why not.

import { isPageName, paths } from "../ui/paths";

export type LinkAction =
  | { kind: "navigate"; to: string }
  | { kind: "toast"; level: "error"; title: string; description: string; logged?: string };

export interface LinkContext {
  signedIn: boolean;
  currentWorkspaceId: string | null;
}

/** A path the login link may send a signed-in user to. */
export function isSafeNext(next: string): boolean {
  if (!next.startsWith("/") || next.includes("..") || next.includes("//")) return false;
  const segments = next.slice(1).split("/");
  return segments.length >= 2 && segments.length <= 3 && segments.every((s) => /^[A-Za-z0-9_-]+$/.test(s));
}

/** The link text of the event's payload: the text, or the first of a JSON list. */
export function linkOf(payload: unknown): string | null {
  if (typeof payload !== "string") return null;
  if (!payload.startsWith("[")) return payload;
  try {
    const list = JSON.parse(payload) as unknown;
    return Array.isArray(list) && list.length > 0 && typeof list[0] === "string" ? list[0] : null;
  } catch {
    return null;
  }
}

export function deepLinkAction(link: string, ctx: LinkContext): LinkAction {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { kind: "toast", level: "error", title: "Failed to open link", description: "The link format is invalid", logged: "[deep-link] Failed to parse deep link:" };
  }
  const host = url.host.toLowerCase();
  const segments = url.pathname.split("/").filter(Boolean);
  const afterScheme = link.replace(/^zarn(-dev)?:\/\//i, "");
  const prefix = /^[^/?#]*/.exec(afterScheme)?.[0] || url.host;

  if (host === "join") {
    const token = url.searchParams.get("token");
    return token
      ? { kind: "navigate", to: `/join?token=${encodeURIComponent(token)}` }
      : { kind: "toast", level: "error", title: "Invalid join link", description: "Missing invite token" };
  }
  if (host === "login") {
    const next = url.searchParams.get("next");
    return { kind: "navigate", to: next && isSafeNext(next) && ctx.signedIn ? next : paths.signIn };
  }
  if (host === "onboarding") return { kind: "navigate", to: paths.onboarding };
  if (isPageName(host)) {
    return ctx.currentWorkspaceId
      ? { kind: "navigate", to: paths.page(ctx.currentWorkspaceId, host) }
      : { kind: "toast", level: "error", title: "Cannot open link", description: "No workspace selected. Please select a workspace first." };
  }
  if (segments.length > 0) {
    if (segments[0] === "notes" && segments.length === 2) return { kind: "navigate", to: paths.noteDetail(prefix, segments[1]) };
    if (isPageName(segments[0])) return { kind: "navigate", to: paths.page(prefix, segments[0]) };
  }
  return { kind: "toast", level: "error", title: "Unknown link", description: `The link "${link}" is not recognized` };
}
