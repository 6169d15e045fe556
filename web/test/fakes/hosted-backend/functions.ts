// The hosted functions the front end calls, over the fake's tables.

import { FunctionError, type Doc, type Functions, type Tables } from "./server";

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
    "users:getCurrent": ({ db, identity }) => {
      const user = currentUser(db, identity);
      return user ? { user: userRecord(user), workspaces: workspacesOf(db, user._id) } : null;
    },
    "workspaces:listForCurrentUser": ({ db, identity }) => ({ workspaces: workspacesOf(db, requireUser(db, identity)._id) }),
    "config:getUserConfig": ({ db, identity }) => {
      const user = requireUser(db, identity);
      const { _id, ...config } = db.userConfigs.find((c) => c.userId === user._id) ?? { _id: "" };
      return config;
    },
  },
  mutations: {
    "users:updateName": ({ db, identity }, args) => {
      const user = currentUser(db, identity);
      if (!user) throw new FunctionError("Not signed in", { message: "Sign in to change your name." });
      if (typeof args.name !== "string" || !args.name.trim()) throw new FunctionError("Invalid name", { message: "A name is required." });
      user.name = args.name.trim();
      return null;
    },
    "users:createWorkerToken": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (!workspacesOf(db, user._id).some((w) => w.id === args.workspaceId))
        throw new FunctionError("Not a member", { message: "You are not a member of this workspace.", status: 403 });
      const token = { _id: `wt_${db.workerTokens.length + 1}`, userId: user._id, workspaceId: String(args.workspaceId) };
      db.workerTokens.push(token);
      return { workerToken: token._id, ownerIdentity: String(user.centralSubject) };
    },
    "workspaces:create": ({ db, identity }, args) => {
      const user = requireUser(db, identity);
      if (typeof args.name !== "string" || !args.name.trim()) throw new FunctionError("Invalid name", { message: "Workspace name is required" });
      const id = `w_${db.workspaces.length + 1}`;
      db.workspaces.push({ _id: id, name: args.name.trim(), type: "TEAM", ownerId: user._id });
      db.members.push({ _id: `m_${db.members.length + 1}`, workspaceId: id, userId: user._id });
      return { workspace: workspacesOf(db, user._id).find((w) => w.id === id) };
    },
  },
  actions: {
    // The authentication library's refresh and sign-out.
    "auth:signIn": ({ backend }, args) => {
      if (typeof args.refreshToken !== "string") throw new FunctionError("Only refresh-token sign-in is supported here");
      const subject = backend.mint.redeem(args.refreshToken);
      if (!subject) return { tokens: null };
      return { tokens: backend.signIn(subject) };
    },
    "auth:signOut": () => null,
  },
};
