// The sync service: empties the old usage events and sends every unsent note of the signed-in
// user, oldest first. A note whose send fails is checked for lost edit rights; its edits are kept
// as a new note before the server copy replaces them.

import { keepOfflineChanges, type OfflineChangesDeps } from "./offline-changes";
import type { Queries } from "./queries";

export interface NoteAccess {
  canEdit: boolean;
  isShared: boolean;
  title: string;
  contentJson: unknown;
}

export interface SyncDeps {
  queries: Pick<
    Queries,
    "listUnsyncedUsage" | "markUsageSynced" | "deleteSyncedUsage" | "listUnsyncedNotes" | "overwriteNoteCache" | "getNoteCache"
  >;
  flushNoteSave(ids: { noteId: string; userId: string }): Promise<boolean>;
  /** "notes:get" with {noteId, workspaceId}. */
  getNote(noteId: string, workspaceId: string): Promise<NoteAccess>;
  offlineChanges: OfflineChangesDeps;
  currentUserId(): string | null;
  isOnline(): boolean;
  now(): number;
  log(level: "info" | "warn", message: string, ...values: unknown[]): void;
}

export interface SyncResult {
  notesSynced: number;
  usageSynced: number;
}

export function createSyncService(deps: SyncDeps) {
  let running: AbortController | null = null;

  async function dropForViewOnly(noteId: string, userId: string, workspaceId: string): Promise<void> {
    const access = await deps.getNote(noteId, workspaceId);
    if (access.canEdit || deps.currentUserId() !== userId) return;
    const row = await deps.queries.getNoteCache(noteId, userId);
    if (!(await keepOfflineChanges(deps.offlineChanges, row))) return;
    deps.log("warn", "[sync-service] Dropping unsent edits for a view-only note", noteId);
    await deps.queries.overwriteNoteCache({
      can_edit: false,
      content_json: JSON.stringify(access.contentJson ?? []),
      is_shared: access.isShared,
      note_id: noteId,
      title: access.title,
      updated_at: deps.now(),
      user_id: userId,
      workspace_id: workspaceId,
    });
  }

  async function runSync(): Promise<SyncResult> {
    if (running || !deps.isOnline()) return { notesSynced: 0, usageSynced: 0 };
    const run = new AbortController();
    running = run;
    try {
      const usage = await deps.queries.listUnsyncedUsage();
      if (usage.length > 0) {
        deps.log("info", `[sync-service] Syncing ${usage.length} usage events`);
        await deps.queries.markUsageSynced(usage.map((u) => u.id));
        await deps.queries.deleteSyncedUsage();
        deps.log("info", `[sync-service] Synced ${usage.length} usage events`);
      }
      const userId = deps.currentUserId();
      const notes = userId ? await deps.queries.listUnsyncedNotes(userId) : [];
      let notesSynced = 0;
      for (const row of notes) {
        if (run.signal.aborted || !deps.isOnline()) break;
        try {
          if (await deps.flushNoteSave({ noteId: row.note_id, userId: row.user_id })) notesSynced++;
        } catch (error) {
          deps.log("warn", "[sync-service] Note save failed", row.note_id, error);
          await dropForViewOnly(row.note_id, row.user_id, row.workspace_id).catch((e: unknown) =>
            deps.log("warn", "[sync-service] Note access check failed", row.note_id, e),
          );
        }
      }
      return { notesSynced, usageSynced: usage.length };
    } finally {
      running = null;
    }
  }

  async function getPendingCounts(): Promise<{ notes: number; usage: number }> {
    const userId = deps.currentUserId();
    const notes = userId ? (await deps.queries.listUnsyncedNotes(userId)).length : 0;
    return { notes, usage: (await deps.queries.listUnsyncedUsage()).length };
  }

  return {
    runSync,
    abortSync: () => running?.abort(),
    isSyncInProgress: () => running !== null,
    getPendingCounts,
    hasPendingItems: async () => {
      const counts = await getPendingCounts();
      return counts.notes > 0 || counts.usage > 0;
    },
  };
}

export type SyncService = ReturnType<typeof createSyncService>;
