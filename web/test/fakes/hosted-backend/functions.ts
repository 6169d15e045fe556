// The hosted functions the front end calls, over the fake's tables.

import { FunctionError, type Functions, type Tables } from "./server";

export const fixtures: Tables = {
  users: [
    { _id: "u_ada", name: "Ada Lovelace", email: "ada@example.test" },
    { _id: "u_bob", name: "Bob", email: "bob@example.test" },
  ],
};

function currentUser(db: Tables, identity: string | null) {
  return identity ? (db.users.find((u) => u._id === identity) ?? null) : null;
}

export const functions: Functions = {
  queries: {
    "users:getCurrent": ({ db, identity }) => currentUser(db, identity),
  },
  mutations: {
    "users:updateName": ({ db, identity }, args) => {
      const user = currentUser(db, identity);
      if (!user) throw new FunctionError("Not signed in", { message: "Sign in to change your name." });
      if (typeof args.name !== "string" || !args.name.trim()) throw new FunctionError("Invalid name", { message: "A name is required." });
      user.name = args.name.trim();
      return null;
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
