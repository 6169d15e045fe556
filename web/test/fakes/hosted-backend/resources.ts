// The fake's workspace vocabulary and snippets (tables "dictionaryWords" and "snippets": a row
// holds the item's fields, `workspaceId` and `createdById`), and the removal and signed audio
// address of clips. Any member of the workspace may read and change its items; a removed item
// answers 404, as the service does for an id it no longer holds.

import { requireMember } from "./members";
import { FunctionError, type Doc, type Functions, type Tables } from "./server";

export const resourceFixtures: Tables = {
  dictionaryWords: [],
  snippets: [],
  // The modules whose lists fail for now, by name ("dictionaryWords", "snippets").
  outages: [],
};

interface Kind {
  table: string;
  module: string;
  one: string;
  idArg: string;
  fields: string[];
  missing: string;
}

const kKinds: Kind[] = [
  {
    table: "dictionaryWords",
    module: "dictionaryWords",
    one: "dictionaryWord",
    idArg: "dictionaryWordId",
    fields: ["word", "soundsLike", "isCorrection", "isActive", "isShared"],
    missing: "Dictionary word not found",
  },
  { table: "snippets", module: "snippets", one: "snippet", idArg: "snippetId", fields: ["text", "expansion", "title", "isActive", "isShared"], missing: "Snippet not found" },
];

function record(db: Tables, row: Doc) {
  const { _id, ...rest } = row;
  const creator = db.users.find((u) => u._id === row.createdById);
  return { id: _id, ...rest, createdBy: creator ? { name: creator.name, avatarUrl: null } : null };
}

const pick = (args: Record<string, unknown>, fields: string[]) => Object.fromEntries(fields.filter((f) => f in args).map((f) => [f, args[f]]));

function functionsOf(kind: Kind): Functions {
  const rowOf = (db: Tables, args: Record<string, unknown>) => {
    const row = db[kind.table].find((r) => r._id === args[kind.idArg] && r.workspaceId === args.workspaceId);
    if (!row) throw new FunctionError(kind.missing, { message: kind.missing, status: 404 });
    return row;
  };
  return {
    queries: {
      [`${kind.module}:list`]: ({ db, identity }, args) => {
        requireMember(db, args.workspaceId, identity);
        if (db.outages.some((o) => o._id === kind.module)) throw new FunctionError("Service unavailable", { message: "Service unavailable", status: 503 });
        return { [kind.table]: db[kind.table].filter((r) => r.workspaceId === args.workspaceId).map((r) => record(db, r)) };
      },
    },
    mutations: {
      [`${kind.module}:create`]: ({ db, identity }, args) => {
        const { userId } = requireMember(db, args.workspaceId, identity);
        const now = Date.now();
        const row: Doc = { _id: `${kind.one}_${db[kind.table].length + 1}`, workspaceId: String(args.workspaceId), createdById: String(userId), ...pick(args, kind.fields), createdAt: now, updatedAt: now };
        db[kind.table].push(row);
        return { [kind.one]: record(db, row) };
      },
      [`${kind.module}:update`]: ({ db, identity }, args) => {
        requireMember(db, args.workspaceId, identity);
        const row = rowOf(db, args);
        Object.assign(row, pick(args, kind.fields), { updatedAt: Date.now() });
        return { [kind.one]: record(db, row) };
      },
      [`${kind.module}:remove`]: ({ db, identity }, args) => {
        requireMember(db, args.workspaceId, identity);
        const row = rowOf(db, args);
        db[kind.table] = db[kind.table].filter((r) => r !== row);
        return null;
      },
    },
    actions: {},
  };
}

const merged = kKinds.map(functionsOf);

export const resourceFunctions: Functions = {
  queries: Object.assign({}, ...merged.map((f) => f.queries)),
  mutations: {
    ...Object.assign({}, ...merged.map((f) => f.mutations)),
    "transcriptions:removeQuickBulk": ({ db, identity }, args) => {
      const { userId } = requireMember(db, args.workspaceId, identity);
      const ids = Array.isArray(args.transcriptionIds) ? args.transcriptionIds : [];
      db.clips = db.clips.filter((c) => !(ids.includes(c._id) && c.userId === userId && c.workspaceId === args.workspaceId));
      return null;
    },
  },
  actions: {
    "transcriptions:quickAudioUrl": ({ db, identity, backend }, args) => {
      const { userId } = requireMember(db, args.workspaceId, identity);
      const clip = db.clips.find((c) => c._id === args.transcriptionId && c.userId === userId && c.workspaceId === args.workspaceId);
      if (!clip) throw new FunctionError("Clip not found", { message: "Clip not found", status: 404 });
      const name = String(clip.micBlobUrl ?? "").split("/").pop();
      return { url: `${backend.objectStoreUrl}/${name}?signature=sig_${clip._id}` };
    },
  },
};
