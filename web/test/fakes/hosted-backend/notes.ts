// The fake's notes, one table "notes": a row holds `workspaceId`, `ownerId`, `title`,
// `contentJson` (the editor's blocks), `updatedAt` (milliseconds) and optionally `publishedAt` and
// `meetingTranscriptionId`. Any member of the workspace may read and edit its notes; only the
// note's owner may share, publish or delete it. Nothing is shared between accounts here, so the
// list of notes shared with the caller is always empty.

import { requireMember } from "./members";
import { FunctionError, type Doc, type Functions, type Tables } from "./server";

function noteOf(db: Tables, workspaceId: unknown, noteId: unknown): Doc {
  const note = (db.notes ?? []).find((n) => n._id === noteId && n.workspaceId === workspaceId);
  if (!note) throw new FunctionError("Note not found", { message: "Note not found", status: 404 });
  return note;
}

function validContent(args: Record<string, unknown>): { title: string; contentJson: unknown[] } {
  if (!Array.isArray(args.contentJson)) throw new FunctionError("Invalid content", { message: "contentJson must be an array" });
  if (typeof args.title !== "string") throw new FunctionError("Invalid title", { message: "title is required" });
  return { title: args.title, contentJson: args.contentJson };
}

function ownerRights(note: Doc, userId: unknown) {
  const owns = note.ownerId === userId;
  return { canShare: owns, canPublish: owns, canDelete: owns };
}

function noteRecord(db: Tables, note: Doc) {
  const owner = db.users.find((u) => u._id === note.ownerId);
  return {
    id: note._id,
    title: note.title,
    contentJson: note.contentJson,
    updatedAt: note.updatedAt,
    publishedAt: note.publishedAt ?? null,
    ...(note.meetingTranscriptionId ? { meetingTranscriptionId: note.meetingTranscriptionId } : {}),
    owner: { name: owner?.name, email: owner?.email },
  };
}

export const noteFunctions: Functions = {
  queries: {
    "notes:list": ({ db, identity }, args) => {
      const { userId } = requireMember(db, args.workspaceId, identity);
      return {
        notes: (db.notes ?? [])
          .filter((n) => n.workspaceId === args.workspaceId)
          .map((n) => ({ ...noteRecord(db, n), ...ownerRights(n, userId) })),
      };
    },
    "notes:get": ({ db, identity }, args) => {
      const { userId } = requireMember(db, args.workspaceId, identity);
      const note = noteOf(db, args.workspaceId, args.noteId);
      return { note: { ...noteRecord(db, note), assets: [] }, canEdit: true, ...ownerRights(note, userId), isShared: false };
    },
    "noteShares:listSharedWithMe": ({ db, identity }) => {
      if (!identity || !db.users.some((u) => u._id === identity)) throw new FunctionError("Not signed in", { message: "Sign in first.", status: 401 });
      return { notes: [] };
    },
  },
  mutations: {
    "notes:create": ({ db, identity }, args) => {
      const { userId } = requireMember(db, args.workspaceId, identity);
      db.notes ??= [];
      const note: Doc = { _id: `n_${db.notes.length + 1}`, workspaceId: String(args.workspaceId), ownerId: userId, ...validContent(args), updatedAt: Date.now() };
      db.notes.push(note);
      return { note: noteRecord(db, note) };
    },
    "notes:update": ({ db, identity }, args) => {
      requireMember(db, args.workspaceId, identity);
      const note = noteOf(db, args.workspaceId, args.noteId);
      Object.assign(note, validContent(args), { updatedAt: Date.now() });
      return null;
    },
  },
  actions: {},
};
