// Unsent edits of a note the user may no longer edit: before the server copy replaces them, they
// are kept as a new note in the user's personal workspace, so nothing written on this machine is
// lost. When that cannot be done now, the edits stay unsent and the caller keeps the cached row.

import type { NoteCacheRow, Queries } from "./queries";

export const offlineChangesTitle = (title: string) => `${title} (offline changes)`;

export interface OfflineChangesDeps {
  /** "notes:create" in that workspace; answers the new note's id. */
  createNote(args: { workspaceId: string; title: string; contentJson: unknown[] }): Promise<string>;
  personalWorkspaceId(): string | null;
  queries: Pick<Queries, "upsertNoteCache">;
  now(): number;
  /** Tells the user where the edits went (a toast that opens the new note). */
  announce(note: { noteId: string; workspaceId: string; title: string }): void;
  warn(message: string, ...values: unknown[]): void;
}

/** True when the row's edits are safe elsewhere (or there were none) and it may be overwritten. */
export async function keepOfflineChanges(deps: OfflineChangesDeps, row: NoteCacheRow | null): Promise<boolean> {
  if (!row || row.synced) return true;
  const workspaceId = deps.personalWorkspaceId();
  if (!workspaceId) {
    deps.warn("[notes-cache] No personal workspace to keep offline changes in; they stay unsent");
    return false;
  }
  let contentJson: unknown[];
  try {
    const parsed: unknown = JSON.parse(row.content_json);
    contentJson = Array.isArray(parsed) ? parsed : [];
  } catch {
    contentJson = [];
  }
  // An unreadable cached value is kept as text, so that the words survive even so.
  if (contentJson.length === 0 && row.content_json.trim() !== "[]")
    contentJson = [{ type: "p", children: [{ text: row.content_json }] }];
  const title = offlineChangesTitle(row.title);
  try {
    const noteId = await deps.createNote({ workspaceId, title, contentJson });
    await deps.queries
      .upsertNoteCache(
        {
          note_id: noteId,
          user_id: row.user_id,
          workspace_id: workspaceId,
          title,
          content_json: JSON.stringify(contentJson),
          updated_at: deps.now(),
          synced: true,
          can_edit: true,
          is_shared: false,
        },
        null,
      )
      .catch((e: unknown) => deps.warn("[notes-cache] Failed to populate note cache after note creation", e));
    deps.announce({ noteId, workspaceId, title });
    return true;
  } catch (error) {
    deps.warn("[notes-cache] Failed to keep offline changes as a new note; they stay unsent", error);
    return false;
  }
}
