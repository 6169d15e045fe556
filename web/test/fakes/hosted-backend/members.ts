// The fake's members and invite links: member details, roles, removal, and the join links a
// workspace's managers create and invitees preview and accept. A member row may carry `role`
// ("ADMIN" or "MEMBER", else a member), `joinedAt` and `active` (has recorded or written here);
// links live in the table "joinLinks". A workspace's notes (the table "notes") are in notes.ts.

import { FunctionError, type Doc, type Functions, type Tables } from "./server";

const kDefaultJoinedAt = "2026-01-05T10:00:00.000Z";
export const kJoinLinkLifetimeMs = 7 * 24 * 60 * 60 * 1000;

function caller(db: Tables, identity: string | null): Doc {
  const user = identity ? db.users.find((u) => u._id === identity) : undefined;
  if (!user) throw new FunctionError("Not signed in", { message: "Sign in first.", status: 401 });
  return user;
}

function workspace(db: Tables, id: unknown): Doc {
  const w = db.workspaces.find((x) => x._id === id);
  if (!w) throw new FunctionError("No such workspace", { message: "Workspace not found", status: 404 });
  return w;
}

function membership(db: Tables, workspaceId: unknown, userId: unknown): Doc | undefined {
  return db.members.find((m) => m.workspaceId === workspaceId && m.userId === userId);
}

/** The caller's own row; a stranger is refused. */
export function requireMember(db: Tables, workspaceId: unknown, identity: string | null): Doc {
  const user = caller(db, identity);
  const row = membership(db, workspaceId, user._id);
  if (!row) throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
  return row;
}

function requireManager(db: Tables, workspaceId: unknown, identity: string | null): void {
  const row = requireMember(db, workspaceId, identity);
  if (workspace(db, workspaceId).ownerId !== row.userId && row.role !== "ADMIN")
    throw new FunctionError("Not a manager", { message: "Only workspace admins can do that.", status: 403 });
}

function usableLink(db: Tables, token: unknown, now = Date.now()): Doc {
  const link = (db.joinLinks ?? []).find((l) => l.token === token);
  if (!link || link.revokedAt !== null || (typeof link.expiresAt === "number" && link.expiresAt <= now))
    throw new FunctionError("Invalid join link", { message: "This invite link is invalid or has expired." });
  return link;
}

function activeLink(db: Tables, workspaceId: unknown): Doc | undefined {
  return (db.joinLinks ?? []).filter((l) => l.workspaceId === workspaceId && l.revokedAt === null).at(-1);
}

const linkRecord = (l: Doc | undefined) => (l ? { token: l.token, expiresAt: l.expiresAt, revokedAt: l.revokedAt } : null);

export const memberFunctions: Functions = {
  queries: {
    "workspaces:memberDetails": ({ db, identity }, args) => {
      requireMember(db, args.workspaceId, identity);
      const w = workspace(db, args.workspaceId);
      return {
        members: db.members
          .filter((m) => m.workspaceId === w._id)
          .map((m) => {
            const u = db.users.find((x) => x._id === m.userId);
            return {
              id: m._id,
              userId: m.userId,
              role: m.role === "ADMIN" ? "ADMIN" : "MEMBER",
              isOwner: w.ownerId === m.userId,
              joinedAt: m.joinedAt ?? kDefaultJoinedAt,
              user: { id: u?._id, name: u?.name, email: u?.email, avatarUrl: null },
            };
          }),
      };
    },
    "workspaces:get": ({ db, identity }, args) => {
      requireMember(db, args.workspaceId, identity);
      const w = workspace(db, args.workspaceId);
      return { workspace: { id: w._id, name: w.name, type: w.type, _count: { members: db.members.filter((m) => m.workspaceId === w._id).length } } };
    },
    "workspaces:goLiveStatus": ({ db, identity }, args) => {
      requireMember(db, args.workspaceId, identity);
      const members = db.members.filter((m) => m.workspaceId === args.workspaceId);
      return {
        activeMemberCount: members.filter((m) => m.active === true).length,
        joinLinkActive: activeLink(db, args.workspaceId) !== undefined,
        memberCount: members.length,
        noteCount: (db.notes ?? []).filter((n) => n.workspaceId === args.workspaceId).length,
      };
    },
    "joinLinks:active": ({ db, identity }, args) => {
      requireMember(db, args.workspaceId, identity);
      return { joinLink: linkRecord(activeLink(db, args.workspaceId)) };
    },
    // Readable signed out: the invitee sees the invitation before signing in.
    "joinLinks:preview": ({ db }, args) => {
      const w = workspace(db, usableLink(db, args.token).workspaceId);
      return { workspace: { id: w._id, name: w.name }, role: "MEMBER" };
    },
  },
  mutations: {
    "workspaces:updateMemberRole": ({ db, identity }, args) => {
      requireManager(db, args.workspaceId, identity);
      const row = membership(db, args.workspaceId, args.userId);
      if (!row) throw new FunctionError("Not a member", { message: "That person is not a member." });
      if (args.role !== "ADMIN" && args.role !== "MEMBER") throw new FunctionError("Invalid role", { message: "Unknown role." });
      row.role = args.role;
      return null;
    },
    "workspaces:removeMember": ({ db, identity }, args) => {
      const self = caller(db, identity)._id === args.userId;
      if (!self) requireManager(db, args.workspaceId, identity);
      if (workspace(db, args.workspaceId).ownerId === args.userId) throw new FunctionError("Owner", { message: "The owner cannot be removed." });
      const row = membership(db, args.workspaceId, args.userId);
      if (!row) throw new FunctionError("Not a member", { message: "That person is not a member." });
      db.members.splice(db.members.indexOf(row), 1);
      return null;
    },
    "joinLinks:create": ({ db, identity }, args) => {
      requireManager(db, args.workspaceId, identity);
      db.joinLinks ??= [];
      for (const l of db.joinLinks) if (l.workspaceId === args.workspaceId && l.revokedAt === null) l.revokedAt = Date.now();
      const link = { _id: `jl_${db.joinLinks.length + 1}`, workspaceId: String(args.workspaceId), token: `join_${db.joinLinks.length + 1}_${String(args.workspaceId)}`, expiresAt: Date.now() + kJoinLinkLifetimeMs, revokedAt: null };
      db.joinLinks.push(link);
      return { joinLink: linkRecord(link) };
    },
    "joinLinks:accept": ({ db, identity }, args) => {
      const user = caller(db, identity);
      const w = workspace(db, usableLink(db, args.token).workspaceId);
      const isNewMember = !membership(db, w._id, user._id);
      if (isNewMember) db.members.push({ _id: `m_${db.members.length + 1}`, workspaceId: w._id, userId: user._id, joinedAt: new Date().toISOString() });
      return { workspace: { id: w._id, name: w.name }, isNewMember };
    },
  },
  actions: {},
};
