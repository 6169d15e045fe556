// Every query the pages run on "zarn.db". Each gets the handle first; writes go through the write
// queue under their label, reads through the read retry.

import type { DatabaseAccess } from "./database";
import type { SqlRow, SqlValue } from "./local-database";

export interface RecordingRow {
  audio_path: string | null;
  created_at: number;
  duration_ms: number;
  id: string;
  language: string | null;
  workspace_id: string | null;
  last_sync_attempt: number | null;
  sync_attempts: number;
  synced: boolean;
  transcript: string | null;
  word_count: number | null;
}

export interface UsageRow {
  created_at: number;
  duration_ms: number;
  id: string;
  is_private: boolean;
  synced: boolean;
  word_count: number;
}

export interface NoteCacheRow {
  can_edit: boolean;
  content_json: string;
  is_shared: boolean;
  last_sync_attempt: number | null;
  note_id: string;
  sync_attempts: number;
  synced: boolean;
  title: string;
  updated_at: number;
  user_id: string;
  workspace_id: string;
}

/** What a caller stores: the row without its send bookkeeping. */
export type NoteCacheWrite = Omit<NoteCacheRow, "sync_attempts" | "last_sync_attempt">;

const flag = (v: unknown) => v !== 0 && v !== null && v !== undefined && v !== false && v !== "0";
const bit = (v: boolean) => (v ? 1 : 0);
const num = (v: unknown) => Number(v ?? 0);
const numOrNull = (v: unknown) => (v === null || v === undefined ? null : Number(v));
const textOrNull = (v: unknown) => (v === null || v === undefined ? null : String(v));

export function recordingRow(r: SqlRow): RecordingRow {
  return {
    audio_path: textOrNull(r.audio_path),
    created_at: num(r.created_at),
    duration_ms: num(r.duration_ms),
    id: String(r.id),
    language: textOrNull(r.language),
    workspace_id: textOrNull(r.workspace_id),
    last_sync_attempt: numOrNull(r.last_sync_attempt),
    sync_attempts: num(r.sync_attempts),
    synced: flag(r.synced),
    transcript: textOrNull(r.transcript),
    word_count: numOrNull(r.word_count),
  };
}

export function usageRow(r: SqlRow): UsageRow {
  return {
    created_at: num(r.created_at),
    duration_ms: num(r.duration_ms),
    id: String(r.id),
    is_private: flag(r.is_private),
    synced: flag(r.synced),
    word_count: num(r.word_count),
  };
}

export function noteCacheRow(r: SqlRow): NoteCacheRow {
  return {
    can_edit: flag(r.can_edit),
    content_json: String(r.content_json ?? ""),
    is_shared: flag(r.is_shared),
    last_sync_attempt: numOrNull(r.last_sync_attempt),
    note_id: String(r.note_id),
    sync_attempts: num(r.sync_attempts),
    synced: flag(r.synced),
    title: String(r.title ?? ""),
    updated_at: num(r.updated_at),
    user_id: String(r.user_id),
    workspace_id: String(r.workspace_id),
  };
}

// A server copy replaces the stored one only when the caller had seen it ($9); a local edit always does.
const kReplaces = "(excluded.synced = 0 OR (note_cache.synced = 1 AND note_cache.updated_at = $9))";
const kUpsertNoteCache = `INSERT INTO note_cache (note_id, user_id, workspace_id, title, content_json, updated_at, synced, sync_attempts, last_sync_attempt, can_edit, is_shared)
VALUES ($1, $2, $3, $4, $5, $6, $7, 0, NULL, $8, $10)
ON CONFLICT(note_id, user_id) DO UPDATE SET
  workspace_id = excluded.workspace_id,
  title = CASE WHEN ${kReplaces} THEN excluded.title ELSE note_cache.title END,
  content_json = CASE WHEN ${kReplaces} THEN excluded.content_json ELSE note_cache.content_json END,
  synced = CASE WHEN ${kReplaces} THEN excluded.synced ELSE note_cache.synced END,
  updated_at = CASE WHEN ${kReplaces} THEN MAX(note_cache.updated_at + 1, excluded.updated_at) ELSE note_cache.updated_at END,
  sync_attempts = CASE WHEN excluded.synced = 0 THEN 0 ELSE note_cache.sync_attempts END,
  last_sync_attempt = CASE WHEN excluded.synced = 0 THEN NULL ELSE note_cache.last_sync_attempt END,
  can_edit = CASE WHEN excluded.synced = 1 THEN excluded.can_edit ELSE note_cache.can_edit END,
  is_shared = CASE WHEN excluded.synced = 1 THEN excluded.is_shared ELSE note_cache.is_shared END`;

const kOverwriteNoteCache = `INSERT INTO note_cache (note_id, user_id, workspace_id, title, content_json, updated_at, synced, sync_attempts, last_sync_attempt, can_edit, is_shared)
VALUES ($1, $2, $3, $4, $5, $6, 1, 0, NULL, $7, $8)
ON CONFLICT(note_id, user_id) DO UPDATE SET
  workspace_id = excluded.workspace_id,
  title = excluded.title,
  content_json = excluded.content_json,
  can_edit = excluded.can_edit,
  is_shared = excluded.is_shared,
  updated_at = MAX(note_cache.updated_at + 1, excluded.updated_at),
  synced = 1,
  sync_attempts = 0,
  last_sync_attempt = NULL`;

const kMeetingUploadColumns =
  "id, attempt_count, created_at, existing_transcription_id, idempotency_key, last_attempt_at, last_error, meeting_session_id, mic_audio_path, note_id, system_audio_path, title, transcription_data_json, transcription_request_json, update_idempotency_key, workspace_id";

export function createQueries(access: DatabaseAccess, now: () => number = Date.now) {
  const read = async <T>(query: string, values: SqlValue[] = []) => {
    const db = await access.getDatabase();
    return access.readWithRetry(() => db.select<T>(query, values));
  };
  const write = async (label: string, query: string, values: SqlValue[] = []) => {
    const db = await access.getDatabase();
    return access.enqueueWrite(() => db.execute(query, values), label);
  };

  return {
    async listRecordings(): Promise<RecordingRow[]> {
      return (await read<SqlRow>("SELECT * FROM recordings ORDER BY created_at ASC")).map(recordingRow);
    },
    async listUnsyncedUsage(): Promise<UsageRow[]> {
      return (await read<SqlRow>("SELECT * FROM usage_queue WHERE synced = 0 ORDER BY created_at ASC")).map(usageRow);
    },
    async markUsageSynced(ids: string[]): Promise<void> {
      if (ids.length === 0) return;
      const placeholders = ids.map((_, i) => `$${i + 1}`).join(", ");
      await write("markUsageSynced", `UPDATE usage_queue SET synced = 1 WHERE id IN (${placeholders})`, ids);
    },
    async deleteSyncedUsage(): Promise<number> {
      return (await write("deleteSyncedUsage", "DELETE FROM usage_queue WHERE synced = 1")).rowsAffected;
    },
    listMeetingUploadQueue(): Promise<SqlRow[]> {
      return read<SqlRow>(`SELECT ${kMeetingUploadColumns} FROM meeting_upload_queue ORDER BY created_at ASC`);
    },
    async upsertNoteCache(row: NoteCacheWrite, expectedUpdatedAt: number | null): Promise<void> {
      await write("upsertNoteCache", kUpsertNoteCache, [
        row.note_id,
        row.user_id,
        row.workspace_id,
        row.title,
        row.content_json,
        row.updated_at,
        bit(row.synced),
        bit(row.can_edit),
        expectedUpdatedAt,
        bit(row.is_shared),
      ]);
    },
    async overwriteNoteCache(row: Omit<NoteCacheWrite, "synced">): Promise<void> {
      await write("overwriteNoteCache", kOverwriteNoteCache, [
        row.note_id,
        row.user_id,
        row.workspace_id,
        row.title,
        row.content_json,
        row.updated_at,
        bit(row.can_edit),
        bit(row.is_shared),
      ]);
    },
    async getNoteCache(noteId: string, userId: string): Promise<NoteCacheRow | null> {
      const rows = await read<SqlRow>("SELECT * FROM note_cache WHERE note_id = $1 AND user_id = $2", [noteId, userId]);
      return rows[0] ? noteCacheRow(rows[0]) : null;
    },
    async listUnsyncedNotes(userId: string): Promise<NoteCacheRow[]> {
      const rows = await read<SqlRow>(
        "SELECT * FROM note_cache WHERE synced = 0 AND user_id = $1 ORDER BY updated_at ASC",
        [userId],
      );
      return rows.map(noteCacheRow);
    },
    async markNoteSynced(noteId: string, userId: string, updatedAt: number): Promise<boolean> {
      const done = await write(
        "markNoteSynced",
        "UPDATE note_cache SET synced = 1, sync_attempts = 0, last_sync_attempt = NULL WHERE note_id = $1 AND user_id = $2 AND updated_at = $3",
        [noteId, userId, updatedAt],
      );
      return done.rowsAffected > 0;
    },
    async incrementNoteSyncAttempts(noteId: string, userId: string): Promise<void> {
      await write(
        "incrementNoteSyncAttempts",
        "UPDATE note_cache SET sync_attempts = sync_attempts + 1, last_sync_attempt = $1 WHERE note_id = $2 AND user_id = $3",
        [now(), noteId, userId],
      );
    },
    async deleteNoteCache(noteId: string, userId: string): Promise<void> {
      await write("deleteNoteCache", "DELETE FROM note_cache WHERE note_id = $1 AND user_id = $2", [noteId, userId]);
    },
  };
}

export type Queries = ReturnType<typeof createQueries>;
