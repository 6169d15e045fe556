// The pages' database on the product's own SQL core (the rig) and beside the back end's own
// connection to the same file.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createDatabaseAccess, type DatabaseAccess } from "../../src/db/database";
import { LocalDatabase } from "../../src/db/local-database";
import { isLockError } from "../../src/db/lock-retry";
import { createQueries, type NoteCacheWrite } from "../../src/db/queries";
import { BackEndConnection, SqlRig } from "../support/sql-rig";

let rig: SqlRig;
let nextOwner = 1;
const warnings: string[] = [];

beforeEach(() => {
  rig = new SqlRig();
  warnings.length = 0;
});
afterEach(async () => rig.close());

/** A fresh page document: its own access, as a newly started window has. */
function page(owner = nextOwner++): { owner: number; access: DatabaseAccess } {
  const access = createDatabaseAccess({
    invoke: rig.invokeFor(owner),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    random: () => 0,
    warn: (m) => warnings.push(m),
  });
  return { owner, access };
}

/** A look at the file from a page document of its own, outside the ladder. */
async function inspect() {
  const db = await LocalDatabase.load(rig.invokeFor(nextOwner++));
  const version = async () => Number((await db.select<{ user_version: number }>("PRAGMA user_version"))[0].user_version);
  const columns = async (table: string) => db.select<{ name: string; pk: number }>(`PRAGMA table_info(${table})`);
  const tables = async () =>
    (await db.select<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")).map((r) => r.name);
  return { db, version, columns, tables };
}

const names = (cols: Array<{ name: string }>) => cols.map((c) => c.name);

// The pages' version-6 shape: note_cache keyed by note_id alone, or already by both keys.
async function atVersion6(compositeKey: boolean) {
  const { db } = await inspect();
  await db.execute("CREATE TABLE recordings (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, duration_ms INTEGER NOT NULL, workspace_id TEXT)");
  await db.execute("CREATE TABLE usage_queue (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, duration_ms INTEGER NOT NULL, word_count INTEGER NOT NULL, is_private INTEGER DEFAULT 0, synced INTEGER DEFAULT 0)");
  await db.execute("CREATE TABLE meeting_upload_queue (id TEXT PRIMARY KEY, created_at INTEGER NOT NULL, mic_audio_path TEXT NOT NULL, system_audio_path TEXT NOT NULL, title TEXT NOT NULL)");
  const key = compositeKey ? ", PRIMARY KEY (note_id, user_id)" : "";
  await db.execute(
    `CREATE TABLE note_cache (note_id TEXT ${compositeKey ? "NOT NULL" : "PRIMARY KEY"}, workspace_id TEXT NOT NULL, title TEXT NOT NULL, content_json TEXT NOT NULL, updated_at INTEGER NOT NULL, synced INTEGER DEFAULT 1, sync_attempts INTEGER DEFAULT 0, last_sync_attempt INTEGER, can_edit INTEGER NOT NULL DEFAULT 0, user_id TEXT NOT NULL DEFAULT ''${key})`,
  );
  await db.execute(
    "INSERT INTO note_cache (note_id, workspace_id, title, content_json, updated_at, synced, can_edit, user_id) VALUES ('n1', 'w1', 'Kept', '[]', 40, 0, 1, 'u1')",
  );
  await db.execute("PRAGMA user_version = 6");
}

describe("the schema ladder", () => {
  it("takes an empty file to version 9 with all four tables in their final shape, and a second start runs only the version read and the pragmas", async () => {
    await page().access.getDatabase();
    const look = await inspect();
    expect(await look.version()).toBe(9);
    expect(await look.tables()).toEqual(["meeting_upload_queue", "note_cache", "recordings", "usage_queue"]);
    const noteCache = await look.columns("note_cache");
    expect(noteCache.filter((c) => c.pk > 0).map((c) => [c.name, c.pk])).toEqual([["note_id", 1], ["user_id", 2]]);
    expect(names(noteCache)).toContain("is_shared");
    expect(names(await look.columns("meeting_upload_queue")).slice(-2)).toEqual(["last_error", "transcription_request_json"]);
    expect(names(await look.columns("recordings"))).toContain("workspace_id");

    const second = page();
    const before = rig.statements.length;
    await second.access.getDatabase();
    const ran = rig.statements.slice(before).filter((s) => s.owner === second.owner);
    expect(ran.map((s) => s.query ?? s.cmd)).toEqual([
      "load",
      "PRAGMA user_version",
      "PRAGMA busy_timeout = 30000",
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",
    ]);
  });

  it("continues the back end's version 1: workspace_id is added to its recordings and the job table stays", async () => {
    const backEnd = new BackEndConnection(rig.dir);
    await backEnd.migrate();
    const look = await inspect();
    expect(await look.version()).toBe(1);
    expect(names(await look.columns("recordings"))).not.toContain("workspace_id");
    await look.db.execute(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES ('s1', 'recorded', 1, 1)",
    );

    await page().access.getDatabase();
    expect(await look.version()).toBe(9);
    expect(names(await look.columns("recordings"))).toContain("workspace_id");
    expect(await look.db.select("SELECT session_id FROM meeting_jobs")).toEqual([{ session_id: "s1" }]);
    // The back end started again keeps the pages' version and its own rows.
    await backEnd.migrate();
    expect(await look.version()).toBe(9);
    expect(await look.db.select("SELECT session_id FROM meeting_jobs")).toEqual([{ session_id: "s1" }]);
    await backEnd.close();
  });

  it("ends at version 9 when the pages start first and the back end after them, both sides' tables intact", async () => {
    const { access } = page();
    await createQueries(access).upsertNoteCache(note({ synced: false }), null);
    const backEnd = new BackEndConnection(rig.dir);
    await backEnd.migrate();
    const look = await inspect();
    expect(await look.version()).toBe(9);
    expect(await look.tables()).toEqual(["meeting_jobs", "meeting_upload_queue", "note_cache", "recordings", "usage_queue"]);
    expect(names(await look.columns("recordings"))).toContain("workspace_id");
    expect(await look.db.select("SELECT note_id FROM note_cache")).toEqual([{ note_id: "n1" }]);
    await backEnd.close();
  });

  it.each([
    ["keyed by note_id alone, rebuilt with its rows", false, 1],
    ["already keyed by both, not rebuilt", true, 0],
  ])("takes note_cache at version 6 %s", async (_name, compositeKey, rebuilds) => {
    await atVersion6(compositeKey);
    await page().access.getDatabase();
    const look = await inspect();
    expect(await look.version()).toBe(9);
    expect(rig.statements.filter((s) => s.query === "BEGIN IMMEDIATE")).toHaveLength(rebuilds);
    const pk = (await look.columns("note_cache")).filter((c) => c.pk > 0).map((c) => c.name);
    expect(pk).toEqual(["note_id", "user_id"]);
    expect(
      await look.db.select("SELECT note_id, user_id, title, updated_at, synced, can_edit, is_shared FROM note_cache"),
    ).toEqual([{ note_id: "n1", user_id: "u1", title: "Kept", updated_at: 40, synced: 0, can_edit: 1, is_shared: 0 }]);
  });

  it("rolls back a rebuild whose page document ended in the middle, and the next start completes it", async () => {
    await atVersion6(false);
    const first = page();
    rig.tap = async (owner, _cmd, args) => {
      if (owner === first.owner && args.query === "DROP TABLE note_cache") await rig.end(owner);
    };
    await expect(first.access.getDatabase()).rejects.toMatch("the page that loaded the database is gone");
    rig.tap = null;
    const look = await inspect();
    expect(await look.version()).toBe(6);
    expect(await look.tables()).not.toContain("note_cache_next");
    expect(await look.db.select("SELECT note_id, title FROM note_cache")).toEqual([{ note_id: "n1", title: "Kept" }]);

    await page().access.getDatabase();
    expect(await look.version()).toBe(9);
    expect(await look.db.select("SELECT note_id, user_id, title FROM note_cache")).toEqual([
      { note_id: "n1", user_id: "u1", title: "Kept" },
    ]);
  });

  it.each([
    ["between two steps", "PRAGMA user_version = 5", 0, 4],
    ["inside the rebuild, which is rolled back", "DROP TABLE note_cache", 6, 6],
  ])("keeps no handle after a start that failed %s: the next call loads and migrates on from there", async (_name, failAt, from, stoppedAt) => {
    if (from === 6) await atVersion6(false);
    const { owner, access } = page();
    let failures = 1;
    rig.tap = (_owner, _cmd, args) => {
      if (args.query === failAt && failures-- > 0) throw "disk I/O error";
    };
    await expect(access.getDatabase()).rejects.toBe("disk I/O error");
    const look = await inspect();
    expect(await look.version()).toBe(stoppedAt);
    await access.getDatabase();
    expect(await look.version()).toBe(9);
    expect(rig.statements.filter((s) => s.cmd === "load" && s.owner === owner)).toHaveLength(2);
  });

  it("shares one initialisation among callers that arrive while it runs", async () => {
    const { owner, access } = page();
    const handles = await Promise.all([access.getDatabase(), access.getDatabase(), access.getDatabase()]);
    expect(new Set(handles).size).toBe(1);
    expect(rig.statements.filter((s) => s.owner === owner && s.query === "PRAGMA user_version")).toHaveLength(1);
    expect(rig.statements.filter((s) => s.owner === owner && s.cmd === "load")).toHaveLength(1);
  });
});

function note(over: Partial<NoteCacheWrite> = {}): NoteCacheWrite {
  return {
    note_id: "n1",
    user_id: "u1",
    workspace_id: "w1",
    title: "Title",
    content_json: "[]",
    updated_at: 100,
    synced: true,
    can_edit: true,
    is_shared: false,
    ...over,
  };
}

describe("the note cache", () => {
  let q: ReturnType<typeof createQueries>;
  beforeEach(() => {
    q = createQueries(page().access, () => 777);
  });

  it("makes updated_at strictly larger for two local edits in the same millisecond", async () => {
    await q.upsertNoteCache(note({ synced: false, title: "a" }), null);
    await q.upsertNoteCache(note({ synced: false, title: "b" }), null);
    const row = await q.getNoteCache("n1", "u1");
    expect(row).toMatchObject({ title: "b", updated_at: 101, synced: false });
  });

  it.each([
    {
      name: "a server copy with a stale expectation changes only workspace_id, can_edit and is_shared",
      write: note({ title: "server", content_json: '[{"s":1}]', workspace_id: "w2", can_edit: false, is_shared: true, updated_at: 500 }),
      expected: 99 as number | null,
      row: { title: "Title", content_json: "[]", workspace_id: "w2", can_edit: false, is_shared: true, updated_at: 100, synced: true },
    },
    {
      name: "a server copy with no expectation does the same",
      write: note({ title: "server", workspace_id: "w2", updated_at: 500 }),
      expected: null,
      row: { title: "Title", workspace_id: "w2", updated_at: 100, synced: true },
    },
    {
      name: "a server copy with the matching expectation replaces title and content and stays synced",
      write: note({ title: "server", content_json: '[{"s":1}]', updated_at: 500 }),
      expected: 100,
      row: { title: "server", content_json: '[{"s":1}]', updated_at: 500, synced: true },
    },
    {
      name: "a local edit replaces the content, resets the attempts and keeps can_edit and is_shared",
      write: note({ synced: false, title: "mine", can_edit: false, is_shared: true, updated_at: 50 }),
      expected: null,
      row: { title: "mine", synced: false, can_edit: true, is_shared: false, updated_at: 101, sync_attempts: 0, last_sync_attempt: null },
    },
  ])("$name", async ({ write, expected, row }) => {
    await q.upsertNoteCache(note(), null);
    await q.incrementNoteSyncAttempts("n1", "u1");
    await q.upsertNoteCache(write, expected);
    expect(await q.getNoteCache("n1", "u1")).toMatchObject(row);
  });

  it("never lets a server copy replace unsent local edits, even with a matching expectation", async () => {
    await q.upsertNoteCache(note({ synced: false, title: "mine", updated_at: 100 }), null);
    await q.upsertNoteCache(note({ title: "server", updated_at: 900 }), 100);
    expect(await q.getNoteCache("n1", "u1")).toMatchObject({ title: "mine", synced: false, updated_at: 100 });
    await q.overwriteNoteCache(note({ title: "server", updated_at: 90 }));
    expect(await q.getNoteCache("n1", "u1")).toMatchObject({ title: "server", synced: true, updated_at: 101 });
  });

  it("confirms a send only while the row still carries the version that was sent", async () => {
    await q.upsertNoteCache(note({ synced: false, updated_at: 100 }), null);
    await q.incrementNoteSyncAttempts("n1", "u1");
    expect(await q.getNoteCache("n1", "u1")).toMatchObject({ sync_attempts: 1, last_sync_attempt: 777 });
    await q.upsertNoteCache(note({ synced: false, updated_at: 100, title: "later" }), null);
    expect(await q.markNoteSynced("n1", "u1", 100)).toBe(false);
    expect(await q.listUnsyncedNotes("u1")).toHaveLength(1);
    expect(await q.markNoteSynced("n1", "u1", 101)).toBe(true);
    expect(await q.getNoteCache("n1", "u1")).toMatchObject({ synced: true, sync_attempts: 0, last_sync_attempt: null });
    expect(await q.listUnsyncedNotes("u1")).toEqual([]);
    await q.deleteNoteCache("n1", "u1");
    expect(await q.getNoteCache("n1", "u1")).toBeNull();
  });

  it("keeps one row per user of the same note", async () => {
    await q.upsertNoteCache(note({ user_id: "u1", title: "one" }), null);
    await q.upsertNoteCache(note({ user_id: "u2", title: "two", synced: false }), null);
    expect((await q.getNoteCache("n1", "u1"))?.title).toBe("one");
    expect((await q.listUnsyncedNotes("u2")).map((r) => r.title)).toEqual(["two"]);
    expect(await q.listUnsyncedNotes("u1")).toEqual([]);
  });
});

describe("the older tables", () => {
  it("marks and drains the usage queue by bound ids, and runs nothing for an empty list", async () => {
    const { access } = page();
    const q = createQueries(access);
    const db = await access.getDatabase();
    for (const [id, at] of [["a", 3], ["b'); DROP TABLE usage_queue;--", 1], ["c", 2]] as const)
      await db.execute("INSERT INTO usage_queue (id, created_at, duration_ms, word_count, is_private) VALUES ($1, $2, 10, 5, 1)", [id, at]);
    expect((await q.listUnsyncedUsage()).map((r) => [r.id, r.is_private, r.synced])).toEqual([
      ["b'); DROP TABLE usage_queue;--", true, false],
      ["c", true, false],
      ["a", true, false],
    ]);
    const before = rig.statements.length;
    await q.markUsageSynced([]);
    expect(rig.statements.length).toBe(before);
    await q.markUsageSynced(["a", "b'); DROP TABLE usage_queue;--"]);
    expect(rig.statements.at(-1)?.query).toBe("UPDATE usage_queue SET synced = 1 WHERE id IN ($1, $2)");
    expect((await q.listUnsyncedUsage()).map((r) => r.id)).toEqual(["c"]);
    expect(await q.deleteSyncedUsage()).toBe(2);
  });

  it("lists recordings and the meeting upload queue with their columns in order", async () => {
    const { access } = page();
    const q = createQueries(access);
    const db = await access.getDatabase();
    await db.execute("INSERT INTO recordings (id, created_at, duration_ms, synced) VALUES ('r2', 2, 5, 1), ('r1', 1, 5, 0)");
    await db.execute(
      "INSERT INTO meeting_upload_queue (id, created_at, mic_audio_path, system_audio_path, title) VALUES ('m1', 1, '/a', '/b', 'T')",
    );
    expect((await q.listRecordings()).map((r) => [r.id, r.synced])).toEqual([["r1", false], ["r2", true]]);
    const [row] = await q.listMeetingUploadQueue();
    expect(Object.keys(row)).toEqual([
      "id", "attempt_count", "created_at", "existing_transcription_id", "idempotency_key", "last_attempt_at",
      "last_error", "meeting_session_id", "mic_audio_path", "note_id", "system_audio_path", "title",
      "transcription_data_json", "transcription_request_json", "update_idempotency_key", "workspace_id",
    ]);
  });
});

describe("what a select answers", () => {
  it("gives a blob as its bytes, and refuses a value past 16 MiB with an error that is no lock error", async () => {
    const { db } = await inspect();
    const [row] = await db.select<{ b: unknown; t: unknown }>("SELECT x'00ff10' AS b, 'AP8Q' AS t");
    expect(row.b).toBeInstanceOf(Uint8Array);
    expect(Array.from(row.b as Uint8Array)).toEqual([0, 255, 16]);
    expect(row.t).toBe("AP8Q");
    const failure = await db.select("SELECT zeroblob(32 * 1024 * 1024) AS b").then(() => null, (e: unknown) => e);
    expect(failure).toBe("(code: 18) string or blob too big: a value holds at most 16 MiB");
    expect(isLockError(failure)).toBe(false);
  });
});

describe("beside the back end's writes", () => {
  it("waits out the back end's write lock held for 2 s and the page's write succeeds", async () => {
    const { access } = page();
    const q = createQueries(access);
    await access.getDatabase();
    const backEnd = new BackEndConnection(rig.dir);
    await backEnd.lock();
    const started = Date.now();
    const write = q.upsertNoteCache(note({ synced: false }), null);
    setTimeout(() => void backEnd.unlock(), 2000);
    await write;
    expect(Date.now() - started).toBeGreaterThanOrEqual(1900);
    expect(await q.getNoteCache("n1", "u1")).toMatchObject({ synced: false });
    await backEnd.close();
  });

  it("recognises the core's busy failure as a lock error", async () => {
    await page().access.getDatabase();
    const backEnd = new BackEndConnection(rig.dir);
    await backEnd.lock();
    const { db } = await inspect();
    await db.execute("PRAGMA busy_timeout = 0");
    const failure = await db.execute("CREATE TABLE t (a)").then(() => null, (e: unknown) => e);
    expect(failure).not.toBeNull();
    expect(isLockError(failure)).toBe(true);
    await backEnd.close();
  });
});
