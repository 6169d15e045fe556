// The notes' offline-first save: every edit goes to the note cache at once as an unsent row and is
// sent about 450 ms later; a send is confirmed only while the row still carries the version that
// was sent, so an edit made during a send stays unsent and is sent by the same flush.

import type { NoteCacheWrite, Queries } from "./queries";

export const kSaveWindowMs = 450;
export const kContentNotArray = "Stored note content must be an array";

export interface NoteUpdate {
  contentJson: unknown[];
  noteId: string;
  title: string;
  workspaceId: string;
}

export interface NoteSaveDeps {
  queries: Pick<Queries, "upsertNoteCache" | "getNoteCache" | "markNoteSynced" | "incrementNoteSyncAttempts">;
  /** "notes:update" on the hosted backend. */
  updateNote(update: NoteUpdate): Promise<unknown>;
  /** Refetches every query under ["notes"]. */
  refetchNotes(): void;
  currentUserId(): string | null;
  isOnline(): boolean;
  now(): number;
  wait(ms: number): Promise<void>;
  warn(message: string, ...values: unknown[]): void;
}

export type QueuedNote = Omit<NoteCacheWrite, "synced" | "updated_at">;

/** The note's content as the hosted backend takes it, or the failure of a row that cannot be sent. */
export function parseNoteContent(text: string): unknown[] {
  let content: unknown;
  try {
    content = JSON.parse(text);
  } catch {
    throw new Error(kContentNotArray);
  }
  if (!Array.isArray(content)) throw new Error(kContentNotArray);
  return content;
}

export function createNoteSaveService(deps: NoteSaveDeps) {
  const pendingWrites = new Map<string, Promise<void>>();
  const inFlight = new Map<string, Promise<boolean>>();
  const windows = new Map<string, Promise<void>>();
  const saveKey = (userId: string, noteId: string) => `${userId}:${noteId}`;

  function flushNoteSave({ noteId, userId }: { noteId: string; userId: string }): Promise<boolean> {
    const key = saveKey(userId, noteId);
    const running = inFlight.get(key);
    if (running) return running;
    const stillHere = () => deps.isOnline() && deps.currentUserId() === userId;
    const flush = (async () => {
      let sent = false;
      while (stillHere()) {
        const pending = pendingWrites.get(key);
        // A failed write reached its own caller; the flush goes on with what the cache holds.
        await pending?.catch(() => {});
        const row = await deps.queries.getNoteCache(noteId, userId);
        if (!row || row.synced) {
          if (pendingWrites.get(key) !== pending) continue;
          pendingWrites.delete(key);
          if (sent) deps.refetchNotes();
          return true;
        }
        if (!stillHere()) return false;
        try {
          const contentJson = parseNoteContent(row.content_json);
          await deps.updateNote({ contentJson, noteId, title: row.title, workspaceId: row.workspace_id });
          sent = true;
          await deps.queries.markNoteSynced(noteId, userId, row.updated_at);
        } catch (error) {
          await deps.queries
            .incrementNoteSyncAttempts(noteId, userId)
            .catch((e: unknown) => deps.warn("[notes-save] Failed to count a send attempt", e));
          throw error;
        }
      }
      return false;
    })().finally(() => inFlight.delete(key));
    inFlight.set(key, flush);
    return flush;
  }

  async function queueNoteSave(note: QueuedNote): Promise<boolean> {
    const key = saveKey(note.user_id, note.note_id);
    const previous = pendingWrites.get(key) ?? Promise.resolve();
    const write = previous
      .catch(() => {})
      .then(() => deps.queries.upsertNoteCache({ ...note, synced: false, updated_at: deps.now() }, null));
    pendingWrites.set(key, write);
    const ids = { noteId: note.note_id, userId: note.user_id };
    let window = windows.get(key);
    if (!window) {
      // Saves that arrive while the window is open join it and do not restart it.
      window = deps
        .wait(kSaveWindowMs)
        .then(() => flushNoteSave(ids))
        .then(
          () => {},
          () => {},
        )
        .finally(() => windows.delete(key));
      windows.set(key, window);
    }
    await Promise.all([write, window]);
    return flushNoteSave(ids);
  }

  return { queueNoteSave, flushNoteSave };
}

export type NoteSaveService = ReturnType<typeof createNoteSaveService>;
