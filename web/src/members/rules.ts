// Who may do what on the members page, which invite link is usable, and where it points.

export type MemberRole = "ADMIN" | "MEMBER";

export interface MemberUser {
  id: string;
  name: string;
  email: string;
  avatarUrl: string | null;
}

export interface Member {
  id: string;
  userId: string;
  role: MemberRole;
  isOwner: boolean;
  joinedAt: string;
  user: MemberUser;
}

export interface JoinLink {
  token: string;
  expiresAt: number | string | null;
  revokedAt: number | string | null;
}

const asMs = (v: number | string) => (typeof v === "number" ? v : Date.parse(v));

/** A link exists, is not revoked and has not expired; an unreadable expiry counts as expired. */
export function isUsableLink(link: JoinLink | null | undefined, now: number = Date.now()): link is JoinLink {
  if (!link || !link.token || (link.revokedAt !== null && link.revokedAt !== undefined)) return false;
  if (link.expiresAt === null || link.expiresAt === undefined) return true;
  const expires = asMs(link.expiresAt);
  return !Number.isNaN(expires) && expires > now;
}

/** The owner, a workspace admin, or a product administrator. */
export function isManager(mine: Pick<Member, "isOwner" | "role"> | undefined, productRole: string | null | undefined): boolean {
  return mine?.isOwner === true || mine?.role === "ADMIN" || productRole === "ADMIN" || productRole === "SUPER_ADMIN";
}

export type MemberEntry = "Copy email" | "Leave" | "Remove";

/** What a row offers: a role selector, and the entries of its actions menu. */
export function rowControls(row: Pick<Member, "userId" | "isOwner">, myUserId: string | undefined, manager: boolean): { roleSelector: boolean; entries: MemberEntry[] } {
  const mine = row.userId === myUserId;
  const entries: MemberEntry[] = ["Copy email"];
  if (mine && !row.isOwner) entries.push("Leave");
  if (manager && !mine && !row.isOwner) entries.push("Remove");
  return { roleSelector: manager && !row.isOwner, entries };
}

/** The address an invitee opens: the web app's join page with the token. */
export function inviteAddress(token: string, webappUrl: string): string {
  return `${webappUrl.replace(/\/+$/, "")}/join?token=${encodeURIComponent(token)}`;
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** A member record as the page uses it, or null when it lacks a user id. */
export function normaliseMember(raw: unknown): Member | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const u = (r.user && typeof r.user === "object" ? r.user : {}) as Record<string, unknown>;
  const userId = text(r.userId) || text(u.id);
  if (!userId) return null;
  const email = text(u.email);
  return {
    id: text(r.id) || userId,
    userId,
    role: r.role === "ADMIN" ? "ADMIN" : "MEMBER",
    isOwner: r.isOwner === true,
    joinedAt: text(r.joinedAt),
    user: { id: text(u.id) || userId, name: text(u.name).trim() || email.split("@")[0], email, avatarUrl: typeof u.avatarUrl === "string" ? u.avatarUrl : null },
  };
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  return words.length === 0 ? "?" : words.slice(0, 2).map((w) => w.charAt(0).toUpperCase()).join("");
}
