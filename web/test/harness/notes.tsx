// The notes list over in-page services the test drives: the hosted calls answer from tables the
// test sets and can be held until it releases them; the note cache, the pending-save flush, the
// clipboard and the downloads are recorded.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { createMemoryRouter, RouterProvider, useLocation, useParams } from "react-router";
import { Toaster } from "sonner";
import type { NoteCacheRow } from "../../src/db/queries";
import { createNotesHooks, type NoteListItem, type NoteSearchResult, type NoteShare, type NotesBackend, type SharedNote } from "../../src/notes/list/hooks";
import { NotesListPage } from "../../src/notes/list/notes-list";
import { htmlToBlocks } from "../../src/notes/markdown/html";
import { NotesServicesProvider, type NotesServices } from "../../src/notes/list/services";
import { TooltipProvider } from "../../src/ui/tooltip";

interface HeldCall {
  name: string;
  release(): void;
}

const state = {
  notes: [] as NoteListItem[],
  results: [] as NoteSearchResult[],
  shares: [] as NoteShare[],
  shared: [] as SharedNote[],
  cache: new Map<string, NoteCacheRow>(),
  /** What a flush does to the note's cached row: confirm it, or leave it unsent. */
  flushConfirms: true,
  failDelete: new Set<string>(),
  /** Calls held until the test releases them, by name ("listNotes", "listShares", …). */
  hold: new Set<string>(),
  held: [] as HeldCall[],
  calls: [] as string[],
  copied: [] as string[],
  downloads: [] as Array<{ name: string; text: string }>,
  online: true,
  dataAt: 0,
};

const listeners = new Set<() => void>();
const setOnline = (online: boolean) => {
  state.online = online;
  for (const l of listeners) l();
};

async function call<T>(name: string, detail: string, answer: () => T): Promise<T> {
  state.calls.push(detail ? `${name} ${detail}` : name);
  if (state.hold.has(name)) await new Promise<void>((release) => state.held.push({ name, release }));
  const value = answer();
  if (name === "listNotes") state.dataAt = performance.now();
  return value;
}

const backend: NotesBackend = {
  listNotes: () => call("listNotes", "", () => ({ notes: state.notes })),
  searchNotes: ({ query }) => call("searchNotes", query, () => ({ results: state.results })),
  createNote: ({ title }) => call("createNote", title, () => ({ note: { id: "created", title } })),
  deleteNote: ({ noteId }) =>
    call("deleteNote", noteId, () => {
      if (state.failDelete.has(noteId)) throw new Error(`Could not delete ${noteId}`);
      state.notes = state.notes.filter((n) => n.id !== noteId);
      return null;
    }),
  publishNote: ({ noteId }) =>
    call("publishNote", noteId, () => {
      state.notes = state.notes.map((n) => (n.id === noteId ? { ...n, publishedAt: Date.now() } : n));
      return null;
    }),
  unpublishNote: ({ noteId }) => call("unpublishNote", noteId, () => null),
  listShares: () => call("listShares", "", () => state.shares),
  shareNote: ({ email }) =>
    call("shareNote", email, () => {
      const existing = state.shares.find((s) => s.email === email);
      const share: NoteShare = existing ? { ...existing, user: { name: "Ada Lovelace" } } : { id: `s${state.shares.length + 1}`, email };
      state.shares = existing ? state.shares.map((s) => (s.id === share.id ? share : s)) : [...state.shares, share];
      return share;
    }),
  removeShare: ({ shareId }) => call("removeShare", shareId, () => null),
  listSharedWithMe: () => call("listSharedWithMe", "", () => state.shared),
  leaveSharedNote: ({ noteId }) =>
    call("leaveSharedNote", noteId, () => {
      state.shared = state.shared.filter((n) => n.id !== noteId);
      return null;
    }),
};

const useIsOnline = () =>
  useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => state.online,
  );

const services: NotesServices = {
  hooks: createNotesHooks(backend, (condition) => useIsOnline() && condition),
  useIsOnline,
  isOnline: () => state.online,
  currentUserId: () => "u1",
  getCachedNote: async (noteId) => state.cache.get(noteId) ?? null,
  flushNoteSave: async ({ noteId }) => {
    state.calls.push(`flush ${noteId}`);
    const row = state.cache.get(noteId);
    if (row && state.flushConfirms) state.cache.set(noteId, { ...row, synced: true });
    return state.flushConfirms;
  },
  getMeeting: () => Promise.reject(new Error("no meetings here")),
  copyText: async (text) => {
    state.copied.push(text);
    return true;
  },
  download: (name, text) => state.downloads.push({ name, text }),
  webAppBase: () => "https://app.zarn.test",
  warn: () => {},
};

function Opened() {
  const { noteId } = useParams();
  const location = useLocation();
  return <p id="opened">{`${noteId} ${JSON.stringify(location.state ?? null)}`}</p>;
}

function start() {
  const router = createMemoryRouter(
    [
      { path: "/:workspaceId/notes", element: <NotesListPage /> },
      { path: "/:workspaceId/notes/:noteId", element: <Opened /> },
    ],
    { initialEntries: [`/w1/notes${location.search}`] },
  );
  const queries = new QueryClient({
    defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } },
  });
  createRoot(document.getElementById("root") as HTMLElement).render(
    <QueryClientProvider client={queries}>
      <NotesServicesProvider services={services}>
        {/* The application window holds one tooltip provider around its pages. */}
        <TooltipProvider>
          <RouterProvider router={router} />
        </TooltipProvider>
        <Toaster />
      </NotesServicesProvider>
    </QueryClientProvider>,
  );
  Object.assign(window, { __router: router });
}

const cacheRow = (noteId: string, title: string, content: unknown[], synced: boolean): NoteCacheRow => ({
  note_id: noteId,
  user_id: "u1",
  workspace_id: "w1",
  title,
  content_json: JSON.stringify(content),
  updated_at: Date.now(),
  synced,
  sync_attempts: 0,
  last_sync_attempt: null,
  can_edit: true,
  is_shared: false,
});

const harness = {
  htmlToBlocks,
  state,
  start,
  setOnline,
  cacheRow: (noteId: string, title: string, content: unknown[], synced: boolean) => state.cache.set(noteId, cacheRow(noteId, title, content, synced)),
  release: (name: string) => {
    const rest: HeldCall[] = [];
    for (const h of state.held) (h.name === name ? h.release : () => rest.push(h))();
    state.held = rest;
  },
  path: () =>
    (
      window as unknown as {
        __router: { state: { location: { pathname: string; search: string } } };
      }
    ).__router.state.location,
};
// `h()` is how the test's page-side callbacks reach the harness.
Object.assign(window, { __harness: harness, h: () => harness });
(document.getElementById("root") as HTMLElement).dataset.ready = "1";
