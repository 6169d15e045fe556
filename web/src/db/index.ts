// The window's database: one process-wide access over the shell's SQL commands, and its queries.

import { invoke } from "../client/bridge";
import { logger } from "../bootstrap/logger";
import { createDatabaseAccess } from "./database";
import { createQueries } from "./queries";

export { isLockError } from "./lock-retry";
export type { NoteCacheRow, NoteCacheWrite, RecordingRow, UsageRow } from "./queries";

const access = createDatabaseAccess({
  invoke: (cmd, args) => invoke(cmd, args),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: Math.random,
  warn: (message) => logger.warn("db", message),
});

export const { getDatabase, withLockRetry, readWithRetry, enqueueWrite } = access;

export const database = createQueries(access);
export const {
  listRecordings,
  listUnsyncedUsage,
  markUsageSynced,
  deleteSyncedUsage,
  listMeetingUploadQueue,
  upsertNoteCache,
  overwriteNoteCache,
  getNoteCache,
  listUnsyncedNotes,
  markNoteSynced,
  incrementNoteSyncAttempts,
  deleteNoteCache,
} = database;
