// The hosted functions behind the dock's dialogs: mobile sign-in codes and feedback.

import { FunctionError, type Ctx, type Doc, type Functions, type Tables } from "./server";

export const dockFixtures: Tables = {
  // Every code handed out, in order.
  handoffs: [],
  // The lifetimes the next codes answer with, taken in order; the service's own when empty.
  handoffTtls: [],
  feedback: [],
};

export const kServiceHandoffTtlMs = 120_000;

// Its own sign-in check, so that this file imports nothing back from the main function table.
function caller({ db, identity }: Pick<Ctx, "db" | "identity">): Doc {
  const user = identity ? db.users.find((u) => u._id === identity) : undefined;
  if (!user) throw new FunctionError("Not signed in", { message: "Sign in first.", status: 401 });
  return user;
}

export const dockMutations: Functions["mutations"] = {
  "deviceHandoff:create": (ctx) => {
    const { db } = ctx;
    const user = caller(ctx);
    const ttlMs = db.handoffTtls.length ? db.handoffTtls.shift()!.ttlMs : kServiceHandoffTtlMs;
    const token = `handoff-${db.handoffs.length + 1}`;
    db.handoffs.push({ _id: token, userId: user._id, ttlMs });
    return { token, ttlMs };
  },
  "feedback:submit": (ctx, args) => {
    const { db } = ctx;
    const user = caller(ctx);
    if (typeof args.content !== "string" || !args.content.trim()) throw new FunctionError("Invalid feedback", { message: "Feedback cannot be empty." });
    db.feedback.push({ _id: `f_${db.feedback.length + 1}`, userId: user._id, content: args.content });
    return null;
  },
};
