// The note editor and the note page on fake services a test drives: a hosted note whose rights,
// content and revision the test sets, a note cache in memory, the network and the uploads.

import { useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { onlineManager, QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { toast, Toaster } from "sonner";
import "sonner/dist/styles.css";
import type { NoteCacheRow } from "../../src/db";
import type { NoteDetail } from "../../src/db/note-detail";
import { NoteEditor, type NoteEditorApi } from "../../src/notes/editor/note-editor";
import { createNotesHooks, type NotesBackend } from "../../src/notes/list/hooks";
import { NotesServicesProvider, type NotesServices } from "../../src/notes/list/services";
import { copyText, type ClipboardDeps } from "../../src/notes/sharing/links";
import { NoteDetailView, type NotePageServices } from "../../src/pages/note-detail-page";
import type { NoteValue } from "../../src/notes/editor/value";
import type { MeetingTranscription } from "../../src/notes/export/meetings";
import type { MeetingBlockServices } from "../../src/meetings/block/services";
import { windowTranscriptServices } from "../../src/meetings/transcript/services";
import type { Account } from "../../src/meetings/transcript/regenerate";
import "../../src/styles.css";
import { TooltipProvider } from "../../src/ui/tooltip";

interface ServerNote {
  title: string;
  contentJson: unknown[];
  canEdit: boolean;
  isShared: boolean;
  forbidden: boolean;
  owner?: { name?: string; email?: string };
  meetingTranscriptionId?: string;
  publishedAt?: number | null;
}

const state = {
  online: true,
  signedIn: true,
  server: { title: "Server note", contentJson: [] as unknown[], canEdit: true, isShared: false, forbidden: false } as ServerNote,
  cache: new Map<string, NoteCacheRow>(),
  holdFlush: false,
  heldFlushes: [] as Array<() => void>,
  failUpload: null as string | null,
  holdUploads: false,
  heldUploads: [] as Array<() => void>,
  log: [] as string[],
  // Saves that reached the server; a count, as a long typing run would otherwise keep every copy.
  saves: 0,
  detailFetches: [] as number[],
  changes: [] as Array<{ text: string; title: string; value: NoteValue }>,
  uploads: [] as Array<{ filename: string; contentType: string }>,
  downloads: [] as Array<{ name: string; text: string }>,
  copied: [] as string[],
  // Which clipboards refuse a write: the browser's alone, or the shell's as well.
  clipboardFails: null as "browser" | "both" | null,
  // What the hosted backend was asked to publish or unpublish, and whether it refuses.
  publishing: [] as string[],
  failPublishing: false,
  revision: { value: 0 as unknown, listeners: new Set<(v: unknown) => void>() },
  editor: null as NoteEditorApi | null,
  // The hosted meeting transcriptions: the records, whether a read or an update fails, what was
  // asked, and the account a regeneration runs under.
  meetings: {} as Record<string, MeetingTranscription & Record<string, unknown>>,
  failMeetingReads: false,
  refuseMeetingUpdates: false,
  meetingUpdateDelayMs: 0,
  meetingReads: [] as Array<{ id: string; at: number }>,
  meetingUpdates: [] as Array<{ transcriptionId: string; fields: Record<string, unknown> }>,
  summaries: [] as unknown[],
  // The transcript each summary was made from.
  summarised: [] as string[],
  account: { userId: "u1", workspaceId: "w1" } as Account | null,
  notices: [] as Array<[string, string]>,
};
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());
const subscribe = (l: () => void) => (listeners.add(l), () => listeners.delete(l));
const useOnline = () => useSyncExternalStore(subscribe, () => state.online);
const useSignedIn = () => useSyncExternalStore(subscribe, () => state.signedIn);

const queries = new QueryClient({ defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } } });
const key = (noteId: string) => `u1:${noteId}`;

function detailOf(noteId: string): NoteDetail {
  const s = state.server;
  return {
    note: { id: noteId, title: s.title, contentJson: s.contentJson, owner: s.owner, meetingTranscriptionId: s.meetingTranscriptionId, publishedAt: s.publishedAt ?? null },
    canEdit: s.canEdit,
    canDelete: s.canEdit,
    canPublish: s.canEdit,
    canShare: s.canEdit,
    isShared: s.isShared,
  };
}

async function flush(noteId: string): Promise<boolean> {
  if (!state.online) return false;
  if (state.server.forbidden) throw new Error("You do not have permission to edit this note");
  if (state.holdFlush) await new Promise<void>((r) => state.heldFlushes.push(r));
  const row = state.cache.get(key(noteId));
  if (row && !row.synced) {
    state.saves++;
    state.server = { ...state.server, title: row.title, contentJson: JSON.parse(row.content_json) as unknown[] };
    state.cache.set(key(noteId), { ...row, synced: true });
  }
  return true;
}

// An upload takes 100 ms, or until the test releases it.
const uploadDelay = () => (state.holdUploads ? new Promise<void>((r) => state.heldUploads.push(r)) : new Promise((r) => setTimeout(r, 100)));

// The meeting blocks' toasts, shown and recorded.
const notice = (kind: "success" | "error" | "info" | "warning") => (m: string) => {
  state.notices.push([kind, m]);
  toast[kind](m);
};

const meetings: MeetingBlockServices = {
  getMeeting: async ({ transcriptionId }) => {
    state.meetingReads.push({ id: transcriptionId, at: performance.now() });
    if (state.failMeetingReads) throw new Error("network error");
    // A copy, as from the network: the record the test holds changes on its own.
    return structuredClone(state.meetings[transcriptionId] ?? null);
  },
  updateMeeting: async ({ transcriptionId, fields }) => {
    if (state.meetingUpdateDelayMs) await new Promise((r) => setTimeout(r, state.meetingUpdateDelayMs));
    if (state.refuseMeetingUpdates) throw new Error("Server busy");
    state.meetingUpdates.push({ transcriptionId, fields });
    Object.assign((state.meetings[transcriptionId] ??= {}), fields);
  },
  generateSummary: async (args) => {
    state.summaries.push(args);
    const m = state.meetings[args.transcriptionId];
    state.summarised.push(String(m?.combinedTranscript ?? ""));
    if (m) m.summary = "<h2>Decisions</h2><ul><li>Ship it [2]</li></ul>";
    return { ok: true };
  },
  meetingAudioUrls: async ({ transcriptionId }) => ({
    micUrl: `https://objects.test/meetings/${transcriptionId}-mic.opus`,
    systemUrl: `https://objects.test/meetings/${transcriptionId}-system.opus`,
  }),
  useGate: () => useOnline(),
  useOnline,
  copyText: async (text) => void state.copied.push(text),
  toast: { success: notice("success"), error: notice("error"), info: notice("info"), warning: notice("warning") },
  log: { debug: (m) => state.log.push(`debug ${m}`), warn: (m) => state.log.push(`warn ${m}`), error: (m) => state.log.push(`error ${m}`) },
  random: Math.random,
  transcript: { ...windowTranscriptServices(), account: () => state.account, ownerIdentity: async () => (state.account ? "sub-u1" : null) },
};

const services: NotePageServices = {
  useNoteDetail: (noteId, workspaceId) => {
    const q = useQuery({
      queryKey: ["notes", workspaceId, "detail", noteId],
      queryFn: async () => {
        state.detailFetches.push(performance.now());
        await new Promise((r) => setTimeout(r, 20));
        if (state.server.forbidden) throw Object.assign(new Error("Forbidden"), { status: 403 });
        const row = state.cache.get(key(noteId ?? ""));
        const d = detailOf(noteId ?? "");
        // Unsent edits win over the server copy, as the real merge on open does.
        if (row && !row.synced && d.canEdit) return { ...d, note: { ...d.note, title: row.title, contentJson: JSON.parse(row.content_json) as unknown[] } };
        return d;
      },
    });
    return { data: q.data, error: q.error, isPending: q.isPending, refetch: q.refetch };
  },
  useSession: () => ({ userId: "u1", signedIn: useSignedIn() }),
  useOnline,
  getNoteCache: async (noteId) => state.cache.get(key(noteId)) ?? null,
  deleteNoteCache: async (noteId) => {
    state.cache.delete(key(noteId));
    state.log.push(`deleted cache ${noteId}`);
  },
  queueNoteSave: async (note) => {
    state.cache.set(key(note.note_id), { ...note, synced: false, updated_at: Date.now(), sync_attempts: 0, last_sync_attempt: null });
    await new Promise((r) => setTimeout(r, 50));
    return flush(note.note_id);
  },
  flushNoteSave: ({ noteId }) => flush(noteId),
  watchRevision: (_args, onRevision) => {
    const l = (v: unknown) => onRevision(v);
    state.revision.listeners.add(l);
    onRevision(state.revision.value);
    return () => state.revision.listeners.delete(l);
  },
  refetchMeetingDetails: () => state.log.push("meeting details refetched"),
  deleteNote: async () => {},
  upload: {
    siteUrl: "https://zarn.convex.site",
    isOnline: () => state.online,
    uploadImage: async (args) => {
      state.uploads.push({ filename: args.filename, contentType: args.contentType });
      await uploadDelay();
      if (state.failUpload) throw new Error(state.failUpload);
      return { url: `https://cdn.example/${args.filename}` };
    },
    uploadWithIntent: async (file, onProgress) => {
      state.uploads.push({ filename: file.name, contentType: file.type });
      onProgress(40);
      await uploadDelay();
      if (state.failUpload) throw new Error(state.failUpload);
      onProgress(100);
      return { url: `https://cdn.example/${file.name}` };
    },
  },
  log: { error: (m) => state.log.push(`error ${m}`), warn: (m) => state.log.push(`warn ${m}`) },
  meetings,
};

// The notes services of the page's dialogs and actions: downloads and copies recorded, no meetings,
// a hosted backend that has no shares and publishes the note, and the product's clipboard rule on
// a browser clipboard and a shell one that the test can make refuse.
const unused = () => Promise.reject(new Error("not in the note harness"));
const publishing = (action: "publish" | "unpublish") => async ({ noteId }: { noteId: string }) => {
  await new Promise((r) => setTimeout(r, 20));
  if (state.failPublishing) throw new Error("Server error");
  state.publishing.push(`${action} ${noteId}`);
  state.server = { ...state.server, publishedAt: action === "publish" ? Date.now() : null };
};
const clipboard: ClipboardDeps = {
  browserWrite: async (text) => {
    if (state.clipboardFails) throw new Error("Clipboard write refused");
    state.copied.push(text);
  },
  shellWrite: async (text) => {
    if (state.clipboardFails === "both") throw new Error("Shell clipboard refused");
    state.copied.push(`shell: ${text}`);
  },
};
const notesBackend: NotesBackend = {
  listNotes: unused,
  searchNotes: unused,
  createNote: unused,
  deleteNote: unused,
  publishNote: publishing("publish"),
  unpublishNote: publishing("unpublish"),
  listShares: async () => [],
  shareNote: unused,
  removeShare: unused,
  listSharedWithMe: async () => [],
  leaveSharedNote: unused,
};
const notesServices: NotesServices = {
  hooks: createNotesHooks(notesBackend, (condition) => useOnline() && condition),
  useIsOnline: useOnline,
  isOnline: () => state.online,
  currentUserId: () => "u1",
  getCachedNote: async (noteId) => state.cache.get(key(noteId)) ?? null,
  flushNoteSave: ({ noteId }) => flush(noteId),
  getMeeting: unused,
  copyText: (text) => copyText(text, clipboard),
  download: (name, text) => state.downloads.push({ name, text }),
  webAppBase: () => "https://app.zarn.ai",
  warn: (m) => state.log.push(`warn ${m}`),
};

const root = createRoot(document.getElementById("root") as HTMLElement);

const harness = {
  state,
  setOnline(online: boolean) {
    state.online = online;
    onlineManager.setOnline(online);
    changed();
  },
  releaseUploads() {
    state.holdUploads = false;
    for (const r of state.heldUploads.splice(0)) r();
  },
  releaseFlushes() {
    state.holdFlush = false;
    for (const r of state.heldFlushes.splice(0)) r();
  },
  setServer(change: Partial<ServerNote>) {
    state.server = { ...state.server, ...change };
  },
  cacheRow(noteId: string, row: Partial<NoteCacheRow>) {
    state.cache.set(key(noteId), {
      can_edit: true,
      content_json: "[]",
      is_shared: false,
      last_sync_attempt: null,
      note_id: noteId,
      sync_attempts: 0,
      synced: true,
      title: "",
      updated_at: Date.now(),
      user_id: "u1",
      workspace_id: "w1",
      ...row,
    });
  },
  cached: (noteId: string) => state.cache.get(key(noteId)) ?? null,
  pushRevision(value: unknown) {
    state.revision.value = value;
    state.revision.listeners.forEach((l) => l(value));
  },
  value: () => state.editor?.getValue(),
  /** The note editor alone, editable unless told. */
  mountEditor(content: unknown, { editable = true, isViewOnly = false }: { editable?: boolean; isViewOnly?: boolean } = {}) {
    root.render(
      <>
        <NoteEditor
          content={content}
          editable={editable}
          isViewOnly={isViewOnly}
          noteId="n1"
          workspaceId="w1"
          onChange={(c) => state.changes.push(c)}
          onEditorReady={(api) => (state.editor = api)}
          services={{ ...services.upload, notifyError: (m) => toastError(m) }}
        />
        <Toaster />
      </>,
    );
  },
  /** The page gone, as when the user opens another; done before it returns. */
  unmount() {
    flushSync(() => root.render(<Toaster />));
  },
  /** The note page at /w1/notes/:noteId. */
  mountPage(noteId: string) {
    onlineManager.setOnline(state.online);
    const router = createMemoryRouter(
      [
        { path: "/:workspaceId/notes/:noteId", element: <NoteDetailView noteId={noteId} workspaceId="w1" services={services} /> },
        { path: "*", element: <div>Notes list</div> },
      ],
      { initialEntries: [`/w1/notes/${noteId}`] },
    );
    root.render(
      <QueryClientProvider client={queries}>
        <NotesServicesProvider services={notesServices}>
          {/* The application window holds one tooltip provider around its pages. */}
          <TooltipProvider>
            <RouterProvider router={router} />
          </TooltipProvider>
          <Toaster />
        </NotesServicesProvider>
      </QueryClientProvider>,
    );
  },
};

const toastError = (m: string) => toast.error(m);

Object.assign(window, { __harness: harness });
document.getElementById("harness-ready")?.remove();
document.body.dataset.ready = "1";
