// The note page: one note in the note editor, whether the user may edit it and can right now,
// every edit through the offline-first save, lost access, display settings and the note's actions.

import { ArrowLeft, Check, MoreHorizontal } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate, useParams } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { toast } from "sonner";
import { logger } from "../bootstrap/logger";
import { buildConfig } from "../bootstrap/config";
import { paths } from "../ui/paths";
import { database } from "../db";
import type { NoteCacheRow } from "../db";
import type { NoteDetail } from "../db/note-detail";
import type { QueuedNote } from "../db/notes-save";
import { flushNoteSave, queueNoteSave, useNetworkStore, useNoteDetail } from "../db/notes";
import { hostedFunction } from "../hosted/hooks";
import { siteUrl } from "../hosted/site-url";
import { useAuthStore } from "../stores/account";
import { windowClipSaver, windowHostedCalls, windowNotify } from "../recording/use-recording";
import type { NoteEditorApi } from "../notes/editor/note-editor";
import type { UploadServices } from "../notes/editor/upload";
import { mediaForDisplay, mediaForSave } from "../notes/editor/media";
import { copyNoteAsJson, copyNoteAsMarkdown } from "../notes/export/actions";
import { ExportDialog } from "../notes/export/export-dialog";
import { NotesServicesProvider, useNotesServices } from "../notes/list/services";
import { windowNotesServices } from "../notes/list/window-services";
import { htmlToBlocks } from "../notes/markdown/html";
import { markdownToBlocks } from "../notes/markdown/read";
import { kWaitForSync, useNoteLinks, useNotePublishing } from "../notes/sharing/publishing";
import { ShareNoteDialog } from "../notes/sharing/share-note-dialog";
import { createRefetchThrottle, kTextStyleFonts, notePermissions, useNoteSettings, type TextStyle } from "../notes/editor/note-page-state";
import { getNoteContentSignature } from "../notes/editor/signature";
import { kUntitledNote, normalizeNoteValue, noteJson, type NoteValue } from "../notes/editor/value";
import { idleSlice } from "../notes/editor/idle";
import { hasMeetingAnchor, linkedBlock, linkMeetingBlocks } from "../meetings/block/block-rules";
import { MeetingBlock } from "../meetings/block/meeting-block";
import { MeetingBlockServicesProvider, useNoteMeeting, type MeetingBlockServices } from "../meetings/block/services";
import { windowMeetingBlockServices } from "../meetings/block/window-services";
import { Badge } from "../ui/badge";
import { cn } from "../ui/cn";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { EmptyState } from "../ui/empty-state";
import { kMenuItem, kMenuPanel, kMenuSeparator } from "../ui/menu-panel";
import { Spinner } from "../ui/spinner";

const NoteEditor = lazy(() => import("../notes/editor/note-editor"));

const kLog = "note-detail-cache";
const kLostAccessWarningMs = 8000;
export const kPagePlaceholder = "Press Enter or type / for commands...";
export const kLostAccessWithEdits = "You lost access to this note but have unsaved local changes. Your edits are preserved locally.";

export interface DetailQuery {
  data?: NoteDetail;
  error: unknown;
  isPending: boolean;
  refetch(): Promise<unknown>;
}

/** What the note page needs from the window, given by its route or by a test; its export, copy,
 * share, link and publishing actions use the notes services of the provider around it. */
export interface NotePageServices {
  useNoteDetail(noteId: string | undefined, workspaceId: string | undefined): DetailQuery;
  useSession(): { userId: string | null; signedIn: boolean };
  useOnline(): boolean;
  getNoteCache(noteId: string, userId: string): Promise<NoteCacheRow | null>;
  deleteNoteCache(noteId: string, userId: string): Promise<void>;
  queueNoteSave(note: QueuedNote): Promise<boolean>;
  flushNoteSave(ids: { noteId: string; userId: string }): Promise<boolean>;
  /** "notes:revision": answers the unsubscribe. */
  watchRevision(args: { noteId: string; workspaceId: string }, onRevision: (revision: unknown) => void, onError: (e: unknown) => void): () => void;
  refetchMeetingDetails(workspaceId: string): void;
  deleteNote(args: { noteId: string; workspaceId: string }): Promise<void>;
  upload: Omit<UploadServices, "notifyError">;
  log: { error(message: string, ...values: unknown[]): void; warn(message: string, ...values: unknown[]): void };
  meetings: MeetingBlockServices;
}

const statusOf = (e: unknown) => (typeof e === "object" && e !== null ? ((e as { status?: unknown }).status ?? (e as { data?: { status?: unknown } }).data?.status) : undefined);

function PageState({ title, body, onBack }: { title: string; body?: string; onBack?: () => void }) {
  return (
    <div className="note-page-state mx-auto max-w-readable px-gutter pt-12" role="alert">
      <EmptyState
        title={<span role="heading" aria-level={2}>{title}</span>}
        description={body}
        action={onBack ? <Button onClick={onBack}>Back to notes</Button> : undefined}
      />
    </div>
  );
}

export function NoteDetailView({ noteId, workspaceId, services, isNew = false }: { noteId: string; workspaceId?: string; services: NotePageServices; isNew?: boolean }) {
  const navigate = useNavigate();
  const { userId, signedIn } = services.useSession();
  const online = services.useOnline();
  const detail = services.useNoteDetail(noteId, workspaceId);
  const [settings, setSettings] = useNoteSettings(noteId);
  const [cached, setCached] = useState<NoteCacheRow | null>(null);
  const [cacheRead, setCacheRead] = useState(false);
  const [unconfirmed, setUnconfirmed] = useState(false);
  const generation = useRef(0);
  const editorApi = useRef<NoteEditorApi | null>(null);
  const latest = useRef<{ value: NoteValue; title: string } | null>(null);
  const servicesRef = useRef(services);
  servicesRef.current = services;
  const lostAccess = statusOf(detail.error) === 403;

  // Opening: a fresh save state, the cached row, and a flush of what it holds unsent.
  useEffect(() => {
    const gen = ++generation.current;
    setUnconfirmed(false);
    setCached(null);
    setCacheRead(false);
    if (!userId) {
      setCacheRead(true);
      return;
    }
    const s = servicesRef.current;
    void (async () => {
      try {
        const row = await s.getNoteCache(noteId, userId);
        if (gen !== generation.current) return;
        setCached(row);
        setCacheRead(true);
        if (row && !row.synced) setUnconfirmed(true);
        if (online && signedIn) {
          const done = await s.flushNoteSave({ noteId, userId });
          if (gen === generation.current) setUnconfirmed(!done);
        }
      } catch (e) {
        if (gen === generation.current) setCacheRead(true);
        s.log.error("Failed to load or flush cached note", e);
      }
    })();
  }, [noteId, userId, online, signedIn]);

  // Lost access: unsent edits stay and the user is told; otherwise the cached copy goes.
  useEffect(() => {
    if (!lostAccess || !userId) return;
    const s = servicesRef.current;
    let current = true;
    s.getNoteCache(noteId, userId).then(
      (row) => {
        if (!current) return;
        if (row && !row.synced) toast.warning(kLostAccessWithEdits, { duration: kLostAccessWarningMs });
        else if (row) s.deleteNoteCache(noteId, userId).catch((e: unknown) => s.log.error("Failed to delete revoked note cache", e));
      },
      (e: unknown) => s.log.error("Failed to inspect revoked note cache", e),
    );
    return () => {
      current = false;
    };
  }, [lostAccess, noteId, userId]);

  const note = detail.data?.note;
  const permissions = notePermissions({
    serverCanEdit: detail.data?.canEdit,
    cachedCanEdit: cached?.can_edit,
    serverIsShared: detail.data?.isShared,
    cachedIsShared: cached?.is_shared,
    signedIn,
    online,
    unconfirmed,
    owner: note?.owner,
  });
  const { mayEdit, editable, isShared } = permissions;
  const isViewOnly = isShared || !mayEdit;

  // Someone else's edits of a view-only note: refetched on each new revision, at most every 2 s.
  useEffect(() => {
    if (mayEdit || !workspaceId) return;
    const s = servicesRef.current;
    const throttle = createRefetchThrottle(() => {
      s.refetchMeetingDetails(workspaceId);
      return detail.refetch();
    });
    let seen = false;
    let last: string | undefined;
    const unsubscribe = s.watchRevision(
      { noteId, workspaceId },
      (revision) => {
        const key = JSON.stringify(revision ?? null);
        if (seen && key !== last) throttle.request();
        seen = true;
        last = key;
      },
      (e) => {
        s.log.warn("Note revision query failed", e);
        throttle.request();
      },
    );
    return () => {
      unsubscribe();
      throttle.stop();
    };
  }, [mayEdit, noteId, workspaceId, detail.refetch]); // eslint-disable-line react-hooks/exhaustive-deps -- refetch is the query's own

  const rawContent: unknown = note ? note.contentJson : cached ? cached.content_json : null;
  const rawTitle = note?.title ?? cached?.title ?? "";
  const signature = getNoteContentSignature(rawTitle, rawContent);
  const site = services.upload.siteUrl;
  const meetingId = note?.meetingTranscriptionId;
  const meetingStatus = useNoteMeeting(services.meetings, meetingId, workspaceId, () => void detail.refetch());
  const content = useMemo(() => {
    const titled = normalizeNoteValue(rawContent, { fallbackTitle: rawTitle });
    const linked = meetingId ? linkMeetingBlocks(titled, meetingId, meetingStatus) : titled;
    return normalizeNoteValue(workspaceId ? mediaForDisplay(linked, { noteId, workspaceId }, site) : linked);
  }, [signature, noteId, workspaceId, site, meetingId, meetingStatus]); // eslint-disable-line react-hooks/exhaustive-deps -- rebuilt only when the signature moves

  const handleChange = useCallback(
    ({ value, title }: { value: NoteValue; title: string }) => {
      let stored = normalizeNoteValue(mediaForSave(value, { siteUrl: site }));
      const name = title.trim() || kUntitledNote;
      latest.current = { value: stored, title: name };
      if (!noteId || !workspaceId || !userId) return;
      // A meeting note keeps its meeting's block: one deleted is put back, and that change saves.
      if (meetingId && !hasMeetingAnchor(stored, meetingId)) {
        const api = editorApi.current;
        if (api) return api.insertNodes(linkedBlock(meetingId, meetingStatus), { at: stored[0]?.type === "title" ? 1 : 0, mergeHistory: true });
        stored = linkMeetingBlocks(stored, meetingId, meetingStatus);
        latest.current = { value: stored, title: name };
      }
      const gen = ++generation.current;
      setUnconfirmed(true);
      servicesRef.current
        .queueNoteSave({
          can_edit: mayEdit,
          content_json: noteJson(stored),
          is_shared: isShared,
          note_id: noteId,
          title: name,
          user_id: userId,
          workspace_id: workspaceId,
        })
        .then(
          (done) => {
            if (gen === generation.current) setUnconfirmed(!done);
          },
          (e: unknown) => servicesRef.current.log.error("Failed to save note edit", e),
        );
    },
    [noteId, workspaceId, userId, mayEdit, isShared, site, meetingId, meetingStatus],
  );

  const currentValue = useCallback((): NoteValue => {
    const fromEditor = editorApi.current?.getValue();
    if (fromEditor) return normalizeNoteValue(mediaForSave(fromEditor, { siteUrl: site }));
    return latest.current?.value ?? content;
  }, [content, site]);

  const meetings = useMemo(
    () => ({ ...services.meetings, refreshNote: () => void editorApi.current?.storage.meetingNotes?.flushSave?.() }),
    [services.meetings],
  );

  const warmSave = useRef<() => void>(() => {});
  useEffect(() => () => warmSave.current(), []);
  const onReady = useCallback(
    (api: NoteEditorApi) => {
      editorApi.current = api;
      api.storage.meetingNotes = { ...api.storage.meetingNotes, flushSave: () => currentValue() };
      // What a save reads of each block, read once while the page is idle: the first save of a long
      // note would otherwise read every block cold, under the first key.
      warmSave.current();
      warmSave.current = idleSlice(() => void noteJson(currentValue()));
    },
    [currentValue],
  );

  // Ctrl+F searches the note wherever the focus is in the window, unless a dialog holds it; inside
  // the note the editor has already answered it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "f") return;
      if (document.activeElement?.closest("[role='dialog'], [role='alertdialog']")) return;
      const api = editorApi.current;
      if (!api) return;
      e.preventDefault();
      api.openSearch();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const backToNotes = () => void navigate(`${paths.page(workspaceId ?? "", "notes")}${detail.data?.isShared ? "?tab=shared" : ""}`);

  if (lostAccess) return <PageState title="You no longer have access" body="Ask a workspace admin to restore access, or return to your notes." onBack={backToNotes} />;
  const notFound = <PageState title="Note not found" body="It may have been deleted or moved to another workspace." onBack={backToNotes} />;
  if (!workspaceId) return notFound;
  if (!note && (!cacheRead || (detail.isPending && !cached?.can_edit))) return <PageState title="Loading note…" />;
  if (!note && !cached) return notFound;

  return (
    // The page's own scroller: the frame is fixed to the window, so nothing else scrolls a long note.
    <div className="note-page h-full min-h-0 overflow-x-hidden overflow-y-auto pb-dock">
      <header className="note-page-header flex items-center gap-3 px-4 py-2">
        <Button variant="ghost" size="sm" onClick={backToNotes}>
          <ArrowLeft aria-hidden size={16} />
          Back to notes
        </Button>
        <span data-testid="note-status" data-saving={permissions.saving && permissions.pill === "Saving" ? "1" : undefined} className="inline-flex">
          <Badge tone={permissions.pill === "Saved" ? "neutral" : permissions.pill === "Saving" ? "accent" : "warning"} icon={permissions.pill === "Saving" ? <Spinner size="sm" decorative /> : undefined}>
            {permissions.pill}
          </Badge>
        </span>
        <NoteActions
          noteId={noteId}
          workspaceId={workspaceId}
          services={services}
          detail={detail.data}
          editable={editable}
          online={online}
          unconfirmed={permissions.saving}
          settings={settings}
          setSettings={setSettings}
          currentValue={currentValue}
          title={() => latest.current?.title ?? note?.title ?? "note"}
          editorApi={editorApi}
          onDeleted={backToNotes}
        />
      </header>
      <Suspense fallback={<PageState title="Loading note…" />}>
        <MeetingBlockServicesProvider services={meetings}>
          <NoteEditor
          key={noteId}
          content={content}
          editable={editable}
          autofocus={isNew && mayEdit}
          noteId={noteId}
          workspaceId={workspaceId}
          onChange={editable ? handleChange : undefined}
          onEditorReady={onReady}
          placeholder={kPagePlaceholder}
          showBubbleMenu={editable}
          showSlashMenu={mayEdit}
          fullWidth={settings.fullWidth}
          smallText={settings.smallText}
          showToc={settings.toc}
          textStyle={settings.textStyle}
          isViewOnly={isViewOnly}
          services={{ ...services.upload, notifyError: (m) => toast.error(m) }}
            meetingBlock={MeetingBlock}
          />
        </MeetingBlockServicesProvider>
      </Suspense>
    </div>
  );
}

const kTextStyles: Array<{ label: string; style: TextStyle }> = [
  { label: "Default", style: "default" },
  { label: "Serif", style: "serif" },
  { label: "Mono", style: "mono" },
];

function NoteActions({
  noteId,
  workspaceId,
  services,
  detail,
  editable,
  online,
  unconfirmed,
  settings,
  setSettings,
  currentValue,
  title,
  editorApi,
  onDeleted,
}: {
  noteId: string;
  workspaceId: string;
  services: NotePageServices;
  detail?: NoteDetail;
  editable: boolean;
  online: boolean;
  unconfirmed: boolean;
  settings: ReturnType<typeof useNoteSettings>[0];
  setSettings: ReturnType<typeof useNoteSettings>[1];
  currentValue(): NoteValue;
  title(): string;
  editorApi: React.RefObject<NoteEditorApi | null>;
  onDeleted(): void;
}) {
  const [open, setOpen] = useState(false);
  const notes = useNotesServices();
  const [dialog, setDialog] = useState<"import" | "delete" | "share" | "export" | null>(null);
  const published = !!detail?.note.publishedAt;
  const ids = { noteId, workspaceId };
  const close = () => setOpen(false);
  const links = useNoteLinks();
  const publishing = useNotePublishing(workspaceId, {
    publish: () => (online && detail?.canPublish && !unconfirmed ? null : kWaitForSync),
    unpublish: () => (online && detail?.canPublish ? null : "Reconnect to unpublish this note."),
  });
  const item = (label: string, run: () => void, { disabled = false }: { disabled?: boolean } = {}) => (
    <button
      type="button"
      role="menuitem"
      className={cn(kMenuItem, label === "Delete" && "text-danger")}
      disabled={disabled}
      onClick={() => {
        close();
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div className="note-actions relative ml-auto">
      <Button variant="ghost" size="sm" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <MoreHorizontal aria-hidden size={16} />
        Note actions
      </Button>
      {open ? (
        <div role="menu" aria-label="Note actions" className={cn(kMenuPanel, "absolute top-full right-0 mt-1 max-h-[calc(100vh-96px)] w-56 overflow-y-auto")}>
          {editable ? (
            <>
              {kTextStyles.map((t) => (
                <button key={t.style} type="button" role="menuitemradio" className={kMenuItem} aria-checked={settings.textStyle === t.style} onClick={() => setSettings({ textStyle: t.style })}>
                  <span aria-hidden className="w-6 text-fg-muted" style={{ fontFamily: kTextStyleFonts[t.style] }}>
                    Ag
                  </span>
                  <span className="flex-1">{t.label}</span>
                  {settings.textStyle === t.style ? <Check aria-hidden className="text-accent" /> : null}
                </button>
              ))}
              <button type="button" role="menuitemcheckbox" className={kMenuItem} aria-checked={settings.smallText} onClick={() => setSettings({ smallText: !settings.smallText })}>
                <span className="flex-1 pl-8.5">Small text</span>
                {settings.smallText ? <Check aria-hidden className="text-accent" /> : null}
              </button>
              <div role="separator" className={kMenuSeparator} />
            </>
          ) : null}
          {item("Copy as JSON", () => void copyNoteAsJson(notes, currentValue()))}
          {item("Copy as markdown", () => void copyNoteAsMarkdown(notes, currentValue()))}
          {editable ? item("Import content", () => setDialog("import")) : null}
          {item("Export note", () => setDialog("export"))}
          {detail?.canShare ? item("Share", () => setDialog("share"), { disabled: !online }) : null}
          {item("Copy team link", () => void links.copyTeamLink(noteId))}
          {detail?.canPublish
            ? published
              ? item("Unpublish", () => publishing.askUnpublish(noteId), { disabled: publishing.unpublishPending })
              : item("Publish", () => publishing.askPublish(noteId), { disabled: publishing.publishPending })
            : null}
          {item("Copy public link", () => void links.copyPublicLink(noteId), { disabled: !published })}
          {detail?.canDelete ? item("Delete", () => (online ? setDialog("delete") : void toast.warning("Reconnect to delete this note."))) : null}
        </div>
      ) : null}
      {publishing.confirmations}
      {dialog === "import" ? <ImportDialog editorApi={editorApi} onClose={() => setDialog(null)} /> : null}
      {dialog === "export" ? <ExportDialog open noteTitle={title()} getValue={async () => currentValue()} onClose={() => setDialog(null)} /> : null}
      {dialog === "share" ? <ShareNoteDialog open noteId={noteId} noteTitle={title()} workspaceId={workspaceId} onClose={() => setDialog(null)} /> : null}
      <Dialog
        open={dialog === "delete"}
        onOpenChange={(o) => !o && setDialog(null)}
        size="sm"
        title="Delete note"
        description="Are you sure you want to delete this note? This action cannot be undone."
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancel</Button>
            <Button
              variant="danger"
              onClick={() => {
                setDialog(null);
                services.deleteNote(ids).then(onDeleted, () => toast.error("Could not delete note"));
              }}
            >
              Delete
            </Button>
          </>
        }
      />
    </div>
  );
}

const kImportFormats = {
  markdown: { label: "Markdown", accept: ".md,.markdown,text/markdown" },
  html: { label: "HTML", accept: ".html,.htm,text/html" },
} as const;

/** Reads a file into editor nodes with the notes' dialect; HTML is sanitised first. */
const importNodes = (format: keyof typeof kImportFormats, text: string): unknown[] => (format === "html" ? htmlToBlocks(text) : markdownToBlocks(text));

function ImportDialog({ editorApi, onClose }: { editorApi: React.RefObject<NoteEditorApi | null>; onClose(): void }) {
  const [format, setFormat] = useState<keyof typeof kImportFormats>("markdown");
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const onFile = async (file: File | undefined) => {
    if (picker.current) picker.current.value = "";
    if (!file) return;
    setBusy(true);
    try {
      const nodes = importNodes(format, await file.text()).filter((n) => typeof n === "object" && n !== null);
      const meaningful = normalizeNoteValue(nodes, { titleNode: false }).filter((b) => JSON.stringify(b) !== JSON.stringify({ type: "p", children: [{ text: "" }] }));
      // The editor's chunk may still be loading: nothing of the file is lost, it can be chosen again.
      if (!editorApi.current) {
        toast.error("The note is still loading. Try again in a moment.");
        return;
      }
      if (nodes.length === 0 || meaningful.length === 0) {
        toast.error("No content found in the imported file");
        return;
      }
      editorApi.current.insertNodes(meaningful as never);
      toast.success("Imported successfully");
      onClose();
    } catch {
      toast.error("Failed to import file");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      size="sm"
      title="Import"
      description="Choose a file format and import into this note"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} onClick={() => picker.current?.click()}>
            {busy ? "Importing..." : "Choose file"}
          </Button>
        </>
      }
    >
      <div role="radiogroup" aria-label="File format" className="flex flex-col gap-2">
        {(Object.keys(kImportFormats) as Array<keyof typeof kImportFormats>).map((f) => (
          <label key={f} className="flex h-10 cursor-pointer items-center gap-3 rounded-control border border-line bg-surface-sunken px-3 text-body text-fg has-checked:border-accent has-checked:bg-surface-selected">
            <input type="radio" name="import-format" className="size-4 accent-(--color-accent)" checked={format === f} onChange={() => setFormat(f)} /> {kImportFormats[f].label}
          </label>
        ))}
      </div>
      <input ref={picker} type="file" hidden aria-label="Import file" accept={kImportFormats[format].accept} onChange={(e) => void onFile(e.target.files?.[0])} />
    </Dialog>
  );
}

// The window's own services behind the page.
function useWindowServices(): NotePageServices {
  const convex = useConvex();
  const queries = useQueryClient();
  return useMemo(() => {
    const hosted = windowHostedCalls(convex);
    const clips = windowClipSaver(hosted, windowNotify, () => {});
    const config = buildConfig.get();
    return {
      useNoteDetail: (noteId, workspaceId) => {
        const q = useNoteDetail(noteId, workspaceId);
        return { data: q.data, error: q.error, isPending: q.isPending, refetch: q.refetch };
      },
      useSession: () => {
        const userId = useAuthStore((s) => s.user?.id ?? null);
        const signedIn = useAuthStore((s) => s.isAuthenticated);
        return { userId, signedIn };
      },
      useOnline: () => useNetworkStore((s) => s.isOnline),
      getNoteCache: (noteId, userId) => database.getNoteCache(noteId, userId),
      deleteNoteCache: async (noteId, userId) => void (await database.deleteNoteCache(noteId, userId)),
      queueNoteSave,
      flushNoteSave,
      watchRevision: (args, onRevision, onError) => {
        const watch = convex.watchQuery(hostedFunction<"query">("notes:revision"), args);
        return watch.onUpdate(() => {
          try {
            onRevision((watch.localQueryResult() as { revision?: unknown } | undefined)?.revision);
          } catch (e) {
            onError(e);
          }
        });
      },
      refetchMeetingDetails: (workspaceId) => void queries.invalidateQueries({ queryKey: ["meeting-transcriptions", workspaceId, "detail"] }),
      deleteNote: async ({ noteId, workspaceId }) => {
        await hosted.mutation("notes:remove", { noteId, workspaceId });
        void queries.invalidateQueries({ queryKey: ["notes"] });
        const userId = useAuthStore.getState().user?.id;
        if (userId) await database.deleteNoteCache(noteId, userId).catch((e: unknown) => logger.error(kLog, "Failed to delete note cache after note deletion", e));
      },
      upload: {
        siteUrl: siteUrl(config),
        isOnline: () => navigator.onLine,
        uploadImage: async (args) => (await hosted.mutation("notes:uploadImage", args)) as { url: string },
        uploadWithIntent: async (file, onProgress) => ({ url: (await clips.uploadWithIntent({ file, onProgress })).url }),
      },
      log: { error: (m, ...v) => logger.error(kLog, m, ...v), warn: (m, ...v) => logger.warn(kLog, m, ...v) },
      meetings: windowMeetingBlockServices(convex),
    };
  }, [convex, queries]);
}

export function Component() {
  const { workspaceId, noteId } = useParams();
  // Whoever creates a note opens it with the state {isNew: true}.
  const isNew = (useLocation().state as { isNew?: unknown } | null)?.isNew === true;
  const services = useWindowServices();
  if (!noteId) return <PageState title="Note not found" body="It may have been deleted or moved to another workspace." />;
  return (
    <NotesServicesProvider services={windowNotesServices}>
      <NoteDetailView key={noteId} noteId={noteId} workspaceId={workspaceId} services={services} isNew={isNew} />
    </NotesServicesProvider>
  );
}
