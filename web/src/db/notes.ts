// The window's notes offline pipeline, wired to its database, the hosted backend, the account
// state and the query cache; and the network store that drives the sync.

import { onlineManager, useQuery, useMutation, type QueryClient } from "@tanstack/react-query";
import { logger } from "../bootstrap/logger";
import { hostedClient } from "../hosted/client";
import { useQueryGate } from "../hosted/gate";
import { hostedFunction } from "../hosted/hooks";
import { windowQueryClient } from "../hosted/query-cache";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { database } from "./index";
import { loadNoteDetail, type NoteDetail, type NoteDetailDeps } from "./note-detail";
import { createNetworkStore } from "./network-store";
import { createNoteSaveService } from "./notes-save";
import type { OfflineChangesDeps } from "./offline-changes";
import type { SyncService } from "./sync-service";

// The module-level online flag, for code outside the interface.
let networkOnline = typeof navigator === "undefined" || navigator.onLine !== false;
if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
  window.addEventListener("online", () => (networkOnline = true));
  window.addEventListener("offline", () => (networkOnline = false));
}
export const isNetworkOnline = () => networkOnline;

const currentUserId = () => useAuthStore.getState().user?.id ?? null;
const browserOnline = () => (typeof navigator === "undefined" ? undefined : navigator.onLine);

async function hostedMutation<T>(name: string, args: Record<string, unknown>): Promise<T> {
  return (await hostedClient().mutation(hostedFunction<"mutation">(name), args)) as T;
}
async function hostedQuery<T>(name: string, args: Record<string, unknown>): Promise<T> {
  return (await hostedClient().query(hostedFunction<"query">(name), args)) as T;
}

const refetchNotes = (queries: QueryClient = windowQueryClient()) => void queries.invalidateQueries({ queryKey: ["notes"] });

// Where edits of a note that became view-only went: a toast that opens the new note. The main
// window's network starter shows it, inside the router.
export const announcements = new EventTarget();
export interface Announcement {
  noteId: string;
  workspaceId: string;
  title: string;
}

const offlineChanges: OfflineChangesDeps = {
  createNote: async ({ workspaceId, title, contentJson }) => {
    const created = await hostedMutation<{ note?: { id?: string }; id?: string }>("notes:create", { workspaceId, contentJson, title });
    const id = created?.note?.id ?? created?.id;
    if (!id) throw new Error("The new note has no id");
    refetchNotes();
    return id;
  },
  personalWorkspaceId: () => useWorkspaceStore.getState().personalWorkspaceId,
  queries: database,
  now: Date.now,
  announce: (note) => announcements.dispatchEvent(new CustomEvent<Announcement>("kept", { detail: note })),
  warn: (message, ...values) => logger.warn("notes-cache", message, ...values),
};

export const noteSaves = createNoteSaveService({
  queries: database,
  updateNote: (update) => hostedMutation("notes:update", { ...update }),
  refetchNotes: () => refetchNotes(),
  currentUserId,
  isOnline: () => browserOnline() ?? true,
  now: Date.now,
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  warn: (message, ...values) => logger.warn("notes-save", message, ...values),
});
export const { queueNoteSave, flushNoteSave } = noteSaves;

const detailDeps: NoteDetailDeps = {
  queries: database,
  getNote: (noteId, workspaceId) => hostedQuery<NoteDetail>("notes:get", { noteId, workspaceId }),
  offlineChanges,
  currentUserId,
  now: Date.now,
  warn: (message, ...values) => logger.warn("notes-cache", message, ...values),
  error: (message, ...values) => logger.error("notes-cache", message, ...values),
};

let syncService: Promise<SyncService> | null = null;
/** The sync service, loaded on first use. */
export function loadSyncService(): Promise<SyncService> {
  syncService ??= import("./sync-service").then(({ createSyncService }) =>
    createSyncService({
      queries: database,
      flushNoteSave,
      getNote: async (noteId, workspaceId) => {
        const d = await detailDeps.getNote(noteId, workspaceId);
        return { canEdit: d.canEdit, isShared: d.isShared, title: d.note.title, contentJson: d.note.contentJson };
      },
      offlineChanges,
      currentUserId,
      isOnline: () => browserOnline() ?? true,
      now: Date.now,
      log: (level, message, ...values) => logger[level]("sync-service", message, ...values),
    }),
  );
  return syncService;
}

/** The window's network state (`useNetworkStore`): the account check's network-error flag, online state and sync. */
export const useNetworkStore = createNetworkStore({
  syncService: loadSyncService,
  browserOnline,
  onBrowserChange: (handler) => {
    const online = () => handler(true);
    const offline = () => handler(false);
    window.addEventListener("online", online);
    window.addEventListener("offline", offline);
    return () => {
      window.removeEventListener("online", online);
      window.removeEventListener("offline", offline);
    };
  },
  setQueryOnline: (online) => onlineManager.setOnline(online),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  now: Date.now,
  log: (level, message, ...values) => logger[level]("network-store", message, ...values),
  setModuleOnline: (online) => void (networkOnline = online),
});

export function useNoteDetail(noteId: string | undefined, workspaceId: string | undefined) {
  const open = useQueryGate(!!noteId && !!workspaceId);
  return useQuery({
    queryKey: ["notes", workspaceId, "detail", noteId],
    queryFn: ({ signal }) => loadNoteDetail(detailDeps, { noteId, workspaceId, signal }),
    enabled: open,
  });
}

export function useCreateNote({ workspaceId }: { workspaceId: string }) {
  return useMutation({
    mutationFn: (args: { contentJson: unknown[]; title: string }) =>
      hostedMutation<{ note: NoteDetail["note"] }>("notes:create", { workspaceId, ...args }),
    onSuccess: async ({ note }) => {
      const queries = windowQueryClient();
      refetchNotes(queries);
      const detail: NoteDetail & { canView: boolean } = {
        note: { ...note, assets: note.assets ?? [] },
        canDelete: true,
        canEdit: true,
        canPublish: true,
        canShare: true,
        canView: true,
        isShared: false,
      };
      queries.setQueryData(["notes", workspaceId, "detail", note.id], detail);
      const userId = currentUserId();
      if (!userId || !workspaceId) return;
      await database
        .upsertNoteCache(
          {
            note_id: note.id,
            user_id: userId,
            workspace_id: workspaceId,
            title: note.title,
            content_json: JSON.stringify(note.contentJson ?? []),
            updated_at: Date.now(),
            synced: true,
            can_edit: true,
            is_shared: false,
          },
          null,
        )
        .catch((e: unknown) => logger.error("notes-cache", "Failed to populate note cache after note creation", e));
    },
  });
}

export function useDeleteNote({ workspaceId }: { workspaceId: string }) {
  return useMutation({
    mutationFn: (noteId: string) => hostedMutation("notes:remove", { noteId, workspaceId }),
    onSuccess: async (_r, noteId) => {
      const queries = windowQueryClient();
      refetchNotes(queries);
      queries.removeQueries({ queryKey: ["notes", workspaceId, "detail", noteId] });
      const userId = currentUserId();
      if (!userId) return;
      await database
        .deleteNoteCache(noteId, userId)
        .catch((e: unknown) => logger.error("notes-cache", "Failed to delete note cache after note deletion", e));
    },
  });
}
