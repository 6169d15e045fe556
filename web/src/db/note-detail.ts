// Opening a note: the server copy merged with the cached one. A synced row that nobody touched
// during the fetch takes the server copy; unsent edits win and are what the page shows.

import { keepOfflineChanges, type OfflineChangesDeps } from "./offline-changes";
import type { Queries } from "./queries";

export interface NoteDetail {
  note: {
    id: string;
    title: string;
    contentJson: unknown[];
    publishedAt?: number | null;
    owner?: { name?: string; email?: string };
    meetingTranscriptionId?: string;
    assets?: unknown[];
  };
  canEdit: boolean;
  canDelete: boolean;
  canPublish: boolean;
  canShare: boolean;
  isShared: boolean;
}

export interface NoteDetailDeps {
  queries: Pick<Queries, "getNoteCache" | "upsertNoteCache" | "overwriteNoteCache">;
  /** "notes:get" with {noteId, workspaceId}. */
  getNote(noteId: string, workspaceId: string): Promise<NoteDetail>;
  offlineChanges: OfflineChangesDeps;
  currentUserId(): string | null;
  now(): number;
  warn(message: string, ...values: unknown[]): void;
  error(message: string, ...values: unknown[]): void;
}

export async function loadNoteDetail(
  deps: NoteDetailDeps,
  { noteId, workspaceId, signal }: { noteId?: string; workspaceId?: string; signal?: AbortSignal },
): Promise<NoteDetail> {
  if (!noteId || !workspaceId) throw new Error("workspaceId and noteId are required");
  const userId = deps.currentUserId();
  if (!userId) throw new Error("An authenticated user is required");
  const cached = await deps.queries.getNoteCache(noteId, userId);
  const detail = await deps.getNote(noteId, workspaceId);
  if (signal?.aborted) throw signal.reason ?? new Error("cancelled");
  if (deps.currentUserId() !== userId) throw new Error("The note owner changed during the request");
  const server = {
    can_edit: detail.canEdit,
    content_json: JSON.stringify(detail.note.contentJson ?? []),
    is_shared: detail.isShared,
    note_id: noteId,
    title: detail.note.title,
    updated_at: deps.now(),
    user_id: userId,
    workspace_id: workspaceId,
  };
  if (!detail.canEdit) {
    try {
      if (cached && !cached.synced) {
        deps.warn("[notes-cache] Dropping unsent local edits for a view-only note");
        if (!(await keepOfflineChanges(deps.offlineChanges, cached))) return detail;
      }
      await deps.queries.overwriteNoteCache(server);
    } catch (e) {
      deps.error("Failed to store the server copy of a view-only note", e);
    }
    return detail;
  }
  // The expectation is only a synced row's version: a row read as unsent may be confirmed during
  // the fetch, keeping that version, and the older server copy would then replace the sent edit.
  const expected = cached?.synced ? cached.updated_at : null;
  try {
    await deps.queries.upsertNoteCache({ ...server, synced: true }, expected);
  } catch (e) {
    deps.error("Failed to populate note cache after fetch", e);
  }
  const row = await deps.queries.getNoteCache(noteId, userId).catch(() => null);
  if (!row) return detail;
  let content: unknown = detail.note.contentJson;
  try {
    content = JSON.parse(row.content_json);
  } catch {
    // A row that cannot be read shows the server's content; its send fails and keeps it.
  }
  return { ...detail, note: { ...detail.note, title: row.title, contentJson: Array.isArray(content) ? content : detail.note.contentJson } };
}
