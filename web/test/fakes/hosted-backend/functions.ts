// The hosted functions the front end calls, over the fake's tables.

import { memberFunctions } from "./members";
import { FunctionError, type Doc, type Functions, type Tables } from "./server";
import { dockFixtures, dockMutations } from "./dock-functions";
import { meetingTranscriptFunctions } from "./meeting-transcriptions";
import { noteFunctions } from "./notes";
import { resourceFixtures, resourceFunctions } from "./resources";
import { accountIdentity } from "./tokens";

export const fixtures: Tables = {
  users: [
    { _id: "u_ada", name: "Ada Lovelace", email: "ada@example.test", centralSubject: "sub-ada", createdAt: "2026-01-05T10:00:00.000Z" },
    { _id: "u_bob", name: "Bob", email: "bob@example.test", centralSubject: "sub-bob", createdAt: "2026-02-01T09:00:00.000Z" },
    // No name: the front end shows the e-mail's local part.
    { _id: "u_cy", name: "", email: "cy@example.test", centralSubject: "sub-cy", createdAt: "2026-03-01T09:00:00.000Z" },
  ],
  workspaces: [
    { _id: "w_ada", name: "Ada's workspace", type: "PERSONAL", ownerId: "u_ada" },
    { _id: "w_team", name: "Analytical Engines", type: "TEAM", ownerId: "u_ada" },
    { _id: "w_bob", name: "Bob's workspace", type: "PERSONAL", ownerId: "u_bob" },
  ],
  members: [
    { _id: "m1", workspaceId: "w_ada", userId: "u_ada" },
    { _id: "m2", workspaceId: "w_team", userId: "u_ada" },
    { _id: "m3", workspaceId: "w_team", userId: "u_bob" },
    { _id: "m4", workspaceId: "w_bob", userId: "u_bob" },
  ],
  userConfigs: [{ _id: "c_ada", userId: "u_ada", language: "en", autoPaste: true }],
  workerTokens: [],
  // Upload intents and the objects stored under them (the signed PUT itself goes through the shell).
  uploads: [],
  clips: [],
  // Remote dictation sessions, by the desktop instance that holds them.
  remoteSessions: [],
  // Dictation totals per user and workspace.
  userStats: [{ _id: "s_ada", userId: "u_ada", workspaceId: "w_ada", totalWords: 3500, wordsPerMinute: 1142 }],
  ...dockFixtures,
  ...resourceFixtures,
  joinLinks: [],
  notes: [],
  meetingTranscriptions: [],
};

function currentUser(db: Tables, identity: string | null): Doc | null {
  return identity ? (db.users.find((u) => u._id === identity) ?? null) : null;
}

function requireUser(db: Tables, identity: string | null): Doc {
  const user = currentUser(db, identity);
  if (!user) throw new FunctionError("Not signed in", { message: "Sign in first.", status: 401 });
  return user;
}

function userRecord(user: Doc) {
  const { _id, ...rest } = user;
  return { id: _id, ...rest };
}

function workspacesOf(db: Tables, userId: string) {
  const ids = db.members.filter((m) => m.userId === userId).map((m) => m.workspaceId);
  return db.workspaces
    .filter((w) => ids.includes(w._id))
    .map((w) => {
      const owner = db.users.find((u) => u._id === w.ownerId);
      return {
        id: w._id,
        name: w.name,
        type: w.type,
        owner: { id: owner?._id, name: owner?.name, email: owner?.email },
        _count: { members: db.members.filter((m) => m.workspaceId === w._id).length },
      };
    });
}

export const functions: Functions = {
  queries: {
    ...memberFunctions.queries,
    ...noteFunctions.queries,
    ...resourceFunctions.queries,
    "users:getCurrent": ({ db, identity }) => {
      const user = currentUser(db, identity);
      return user ? { user: userRecord(user), workspaces: workspacesOf(db, user._id) } : null;
    },
    "workspaces:listForCurrentUser": ({ db, identity }) => ({ workspaces: workspacesOf(db, requireUser(db, identity)._id) }),
    "stats:getUserStats": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      const row = db.userStats.find((s) => s.userId === user._id && (args.workspaceId === undefined || s.workspaceId === args.workspaceId));
      return row ? { stats: { totalWords: row.totalWords, wordsPerMinute: row.wordsPerMinute } } : { stats: null };
    },
    // No ranking yet: the badge stays hidden.
    "stats:getUserUsageRanking": ({ db, identity }) => (requireUser(db, identity), { bestRank: null }),
    ...meetingTranscriptFunctions.queries,
    // The user's clips in a workspace, newest first, as the clip history reads them.
    "transcriptions:listQuick": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (!workspacesOf(db, user._id).some((w) => w.id === args.workspaceId))
        throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
      const search = typeof args.search === "string" ? args.search.toLowerCase() : "";
      const mine = db.clips
        .filter((c) => c.userId === user._id && c.workspaceId === args.workspaceId)
        .filter((c) => !search || String(c.transcript ?? "").toLowerCase().includes(search))
        .sort((a, b) => Number(b.createdAt ?? 0) - Number(a.createdAt ?? 0));
      const offset = Number(args.offset ?? 0);
      const limit = Number(args.limit ?? 20);
      return {
        hasMore: mine.length > offset + limit,
        transcriptions: mine.slice(offset, offset + limit).map((c) => ({
          id: c._id,
          createdAt: c.createdAt,
          updatedAt: c.updatedAt ?? c.createdAt,
          userId: c.userId,
          status: c.status,
          micTranscript: c.transcript ?? null,
          micBlobUrl: c.micBlobUrl ?? null,
          language: c.language ?? null,
          duration: c.duration ?? null,
          wordCount: c.wordCount ?? null,
          metadata: c.metadata ?? {},
        })),
      };
    },
    "config:getUserConfig": ({ db, identity }) => {
      const user = requireUser(db, identity);
      const { _id, ...config } = db.userConfigs.find((c) => c.userId === user._id) ?? { _id: "" };
      return config;
    },
    "remoteDictation:getDesktopSession": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      return db.remoteSessions.find((r) => r.userId === user._id && r.desktopInstanceId === args.desktopInstanceId && r.status === "active") ?? null;
    },
  },
  mutations: {
    "remoteDictation:stop": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      const session = db.remoteSessions.find((r) => r._id === args.sessionId && r.userId === user._id);
      if (!session || session.desktopInstanceId !== args.desktopInstanceId) throw new FunctionError("Not found", { message: "No such session." });
      session.status = "stopped";
      return null;
    },
    ...memberFunctions.mutations,
    ...noteFunctions.mutations,
    ...resourceFunctions.mutations,
    ...meetingTranscriptFunctions.mutations,
    "users:updateName": ({ db, identity }, args) => {
      const user = currentUser(db, identity);
      if (!user) throw new FunctionError("Not signed in", { message: "Sign in to change your name." });
      if (typeof args.name !== "string" || !args.name.trim()) throw new FunctionError("Invalid name", { message: "A name is required." });
      user.name = args.name.trim();
      return null;
    },
    "users:updateProfile": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      for (const field of ["name", "bio", "avatarUrl", "profileType"]) if (field in args) user[field] = args[field];
      return { user: userRecord(user) };
    },
    "users:updateTranscriptionSettings": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      for (const field of ["lowercaseMode", "readabilityMode", "rambleMode", "spokenPunctuationMode"])
        if (typeof args[field] === "boolean") user[field] = args[field];
      return { user: userRecord(user) };
    },
    "users:createWorkerToken": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (!workspacesOf(db, user._id).some((w) => w.id === args.workspaceId))
        throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
      const token = { _id: `wt_${db.workerTokens.length + 1}`, userId: user._id, workspaceId: String(args.workspaceId) };
      db.workerTokens.push(token);
      return { workerToken: token._id, ownerIdentity: accountIdentity(user._id) };
    },
    "uploads:discard": ({ db, identity }, args) => {
      requireUser(db, identity);
      const upload = db.uploads.find((u) => u.uploadToken === args.uploadToken);
      if (upload) upload.discarded = true;
      return null;
    },
    "transcriptions:createSuccessfulQuick": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (!workspacesOf(db, user._id).some((w) => w.id === args.workspaceId))
        throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
      const now = Date.now();
      const clip = { _id: `t_${db.clips.length + 1}`, userId: user._id, ...args, status: "SUCCESS", createdAt: now, updatedAt: now };
      db.clips.push(clip);
      return clip;
    },
    "workspaces:create": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (typeof args.name !== "string" || !args.name.trim()) throw new FunctionError("Invalid name", { message: "Workspace name is required" });
      const id = `w_${db.workspaces.length + 1}`;
      db.workspaces.push({ _id: id, name: args.name.trim(), type: "TEAM", ownerId: user._id });
      db.members.push({ _id: `m_${db.members.length + 1}`, workspaceId: id, userId: user._id });
      return { workspace: workspacesOf(db, user._id).find((w) => w.id === id) };
    },
    ...dockMutations,
  },
  actions: {
    ...meetingTranscriptFunctions.actions,
    ...resourceFunctions.actions,
    // The authentication library's refresh and sign-out.
    "auth:signIn": ({ backend }, args) => {
      if (typeof args.refreshToken !== "string") throw new FunctionError("Only refresh-token sign-in is supported here");
      const subject = backend.mint.redeem(args.refreshToken);
      if (!subject) return { tokens: null };
      return { tokens: backend.signIn(subject) };
    },
    "auth:signOut": () => null,
    "users:uploadProfileImage": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      return { url: `https://objects.test/avatars/${user._id}.${String(args.contentType).split("/")[1] ?? "bin"}` };
    },
    "uploads:createIntent": ({ db, identity, backend }, args) => {
      requireUser(db, identity);
      const id = `aud_${db.uploads.length + 1}`;
      db.uploads.push({ _id: id, ...args, uploadToken: `tok_${id}`, discarded: false });
      const base = backend.objectStoreUrl;
      return {
        // Signed for the object the clip names, as a store's pre-signed address is.
        upload: { method: "PUT", url: `${base}/${id}.opus?signature=sig_${id}`, headers: { "content-type": String(args.contentType) } },
        pathname: `${id}.opus`,
        uploadToken: `tok_${id}`,
        url: `${base}/${id}.opus`,
      };
    },
  },
};
