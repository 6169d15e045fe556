// The pages' schema ladder of "zarn.db". The back end's start-up creates the version-1 tables and
// stops at version 1; the pages continue the same user_version up to 9. Every step is guarded by
// the version and, before each ALTER, by the table's columns, so a step may run again without harm.

import type { LocalDatabase } from "./local-database";

export const kSchemaVersion = 9;

type Retry = <T>(operation: () => Promise<T>, label?: string) => Promise<T>;

interface TableColumn {
  name: string;
  pk: number;
}

const kRecordings = `CREATE TABLE IF NOT EXISTS recordings (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  word_count INTEGER,
  audio_path TEXT,
  transcript TEXT,
  language TEXT,
  workspace_id TEXT,
  synced INTEGER DEFAULT 0,
  sync_attempts INTEGER DEFAULT 0,
  last_sync_attempt INTEGER
)`;

const kUsageQueue = `CREATE TABLE IF NOT EXISTS usage_queue (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  word_count INTEGER NOT NULL,
  is_private INTEGER DEFAULT 0,
  synced INTEGER DEFAULT 0
)`;

const kMeetingUploadQueue = `CREATE TABLE IF NOT EXISTS meeting_upload_queue (
  id TEXT PRIMARY KEY,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  existing_transcription_id TEXT,
  idempotency_key TEXT,
  last_attempt_at INTEGER,
  meeting_session_id TEXT,
  mic_audio_path TEXT NOT NULL,
  note_id TEXT,
  system_audio_path TEXT NOT NULL,
  title TEXT NOT NULL,
  transcription_data_json TEXT,
  update_idempotency_key TEXT,
  workspace_id TEXT
)`;

const kNoteCacheFirstShape = `CREATE TABLE IF NOT EXISTS note_cache (
  note_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  title TEXT NOT NULL,
  content_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  synced INTEGER DEFAULT 1,
  sync_attempts INTEGER DEFAULT 0,
  last_sync_attempt INTEGER
)`;

const kNoteCacheNext = `CREATE TABLE note_cache_next (
  note_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  title TEXT NOT NULL,
  content_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  synced INTEGER DEFAULT 1,
  sync_attempts INTEGER DEFAULT 0,
  last_sync_attempt INTEGER,
  can_edit INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (note_id, user_id)
)`;

const kNoteCacheColumns =
  "note_id, user_id, workspace_id, title, content_json, updated_at, synced, sync_attempts, last_sync_attempt, can_edit";

/** The statements of the composite-key rebuild, between BEGIN IMMEDIATE and COMMIT. */
export const kNoteCacheRebuild = [
  "BEGIN IMMEDIATE",
  "DROP TABLE IF EXISTS note_cache_next",
  kNoteCacheNext,
  `INSERT INTO note_cache_next (${kNoteCacheColumns}) SELECT ${kNoteCacheColumns} FROM note_cache`,
  "DROP TABLE note_cache",
  "ALTER TABLE note_cache_next RENAME TO note_cache",
  "CREATE INDEX IF NOT EXISTS idx_note_cache_synced ON note_cache(user_id, synced)",
  "CREATE INDEX IF NOT EXISTS idx_note_cache_updated ON note_cache(user_id, updated_at DESC)",
  "COMMIT",
];

export async function runSchemaLadder(db: LocalDatabase, retry: Retry): Promise<void> {
  const run = (query: string) => retry(() => db.execute(query), "migrate");
  const columns = (table: string) => retry(() => db.select<TableColumn>(`PRAGMA table_info(${table})`), "migrate");
  const addColumn = async (table: string, column: string, definition: string) => {
    if (!(await columns(table)).some((c) => c.name === column))
      await run(`ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`);
  };
  const rows = await retry(() => db.select<{ user_version?: unknown }>("PRAGMA user_version"), "migrate");
  const v = Number(rows[0]?.user_version ?? 0) || 0;
  const step = async (n: number, body: () => Promise<void>) => {
    if (v >= n) return;
    await body();
    await run(`PRAGMA user_version = ${n}`);
  };

  await step(1, async () => {
    await run(kRecordings);
    await run("CREATE INDEX IF NOT EXISTS idx_recordings_synced ON recordings(synced)");
    await run("CREATE INDEX IF NOT EXISTS idx_recordings_created_at ON recordings(created_at DESC)");
    await run(kUsageQueue);
    await run("CREATE INDEX IF NOT EXISTS idx_usage_synced ON usage_queue(synced)");
    await run("CREATE INDEX IF NOT EXISTS idx_usage_created_at ON usage_queue(created_at DESC)");
  });
  await step(2, async () => {
    await run(kMeetingUploadQueue);
    await run("CREATE INDEX IF NOT EXISTS idx_meeting_upload_queue_created ON meeting_upload_queue(created_at ASC)");
    await run(
      "CREATE INDEX IF NOT EXISTS idx_meeting_upload_queue_retry ON meeting_upload_queue(last_attempt_at ASC, created_at ASC)",
    );
  });
  await step(3, () => addColumn("recordings", "workspace_id", "TEXT"));
  await step(4, async () => {
    await run(kNoteCacheFirstShape);
    await run("CREATE INDEX IF NOT EXISTS idx_note_cache_synced ON note_cache(synced)");
    await run("CREATE INDEX IF NOT EXISTS idx_note_cache_updated ON note_cache(updated_at DESC)");
  });
  await step(5, () => addColumn("note_cache", "can_edit", "INTEGER NOT NULL DEFAULT 0"));
  await step(6, () => addColumn("note_cache", "user_id", "TEXT NOT NULL DEFAULT ''"));
  await step(7, async () => {
    const shape = await columns("note_cache");
    const pk = (name: string) => Number(shape.find((c) => c.name === name)?.pk ?? 0);
    if (pk("note_id") === 1 && pk("user_id") === 2) return;
    await retry(() => rebuildNoteCache(db), "migrateNoteCacheCompositePrimaryKey");
  });
  await step(8, async () => {
    await addColumn("meeting_upload_queue", "last_error", "TEXT");
    await addColumn("meeting_upload_queue", "transcription_request_json", "TEXT");
  });
  await step(9, () => addColumn("note_cache", "is_shared", "INTEGER NOT NULL DEFAULT 0"));
}

// One transaction under the write lock; a failure rolls back and the first error goes on.
async function rebuildNoteCache(db: LocalDatabase): Promise<void> {
  try {
    for (const query of kNoteCacheRebuild) await db.execute(query);
  } catch (error) {
    await db.execute("ROLLBACK").catch(() => {});
    throw error;
  }
}
