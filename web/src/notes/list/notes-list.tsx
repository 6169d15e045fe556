// The notes list: the workspace's notes and the notes shared with the user, the search, creating,
// and the actions on a note without opening it.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { PageContainer } from "../../app/page-container";
import { paths } from "../../app/paths";
import { toasts } from "../../app/toasts";
import { copyNoteAsJson, copyNoteAsMarkdown, listedNoteValue } from "../export/actions";
import { ExportDialog } from "../export/export-dialog";
import { ConfirmDialog } from "../sharing/confirmations";
import { useNoteLinks, useNotePublishing } from "../sharing/publishing";
import { ShareNoteDialog } from "../sharing/share-note-dialog";
import { markedPieces, relativeTime, type MatchRange } from "./format";
import type { NoteListItem, NoteSearchResult, SharedNote } from "./hooks";
import { useNotesServices } from "./services";

export const kSearchDelayMs = 300;
export const kMinSearchLength = 3;
const kRowHeight = 44;

type Target = { id: string; title: string; contentJson?: unknown; meetingTranscriptionId?: string };

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function Marked({ text, ranges }: { text: string; ranges?: MatchRange[] }) {
  return <>{markedPieces(text, ranges).map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}</>;
}

function Skeleton() {
  return <div className="skeleton" role="status" aria-label="Loading" />;
}

function Empty({ title, text, action }: { title: string; text?: string; action?: ReactNode }) {
  return (
    <div className="empty-state">
      <h3>{title}</h3>
      {text ? <p>{text}</p> : null}
      {action}
    </div>
  );
}

function Failure({ title, message, onRetry }: { title: string; message: string; onRetry(): void }) {
  return (
    <div role="alert" className="empty-state">
      <h3>{title}</h3>
      <p>{message}</p>
      <button type="button" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

interface MenuItem {
  label: string;
  disabled?: boolean;
  run(): void;
}

// The open menu is drawn over the page from the document's body, so that neither the rows after it
// nor the list's scrolling box hide it.
function RowMenu({ items, open, onOpen, onClose }: { items: MenuItem[]; open: boolean; onOpen(): void; onClose(): void }) {
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    setAt({ top: r.bottom, right: Math.max(0, window.innerWidth - r.right) });
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) onClose();
    };
    window.addEventListener("pointerdown", outside);
    return () => window.removeEventListener("pointerdown", outside);
  }, [open, onClose]);
  return (
    <div className="row-menu" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <button ref={button} type="button" aria-label="Note actions" aria-haspopup="menu" aria-expanded={open} onClick={() => (open ? onClose() : onOpen())}>
        …
      </button>
      {open && at
        ? createPortal(
            <div
              ref={list}
              role="menu"
              className="row-menu-list"
              style={{ position: "fixed", top: at.top, right: at.right, zIndex: 50 }}
              onKeyDown={(e) => e.key === "Escape" && onClose()}
            >
              {items.map((item) => (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  disabled={item.disabled}
                  onClick={() => {
                    onClose();
                    item.run();
                  }}
                >
                  {item.label}
                </button>
              ))}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}

/** A click on a row opens it, unless it landed on a control inside the row. */
const onControl = (e: MouseEvent) => !!(e.target as Element).closest("button, input, a, [role='menuitem'], [role='menu']");

function VirtualRows<T extends { id: string }>({ items, row }: { items: T[]; row(item: T): ReactNode }) {
  const scroller = useRef<HTMLDivElement>(null);
  // The rows are drawn from the virtualiser on every render; nothing here is memoised.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtual = useVirtualizer({ count: items.length, getScrollElement: () => scroller.current, estimateSize: () => kRowHeight, overscan: 8 });
  return (
    <div ref={scroller} className="notes-scroller" style={{ overflowY: "auto", maxHeight: "60vh" }}>
      <div role="rowgroup" style={{ height: virtual.getTotalSize(), position: "relative" }}>
        {virtual.getVirtualItems().map((v) => (
          <div key={items[v.index].id} style={{ position: "absolute", top: 0, left: 0, right: 0, height: kRowHeight, transform: `translateY(${v.start}px)` }}>
            {row(items[v.index])}
          </div>
        ))}
      </div>
    </div>
  );
}

export function NotesListPage() {
  const services = useNotesServices();
  const { hooks } = services;
  const { workspaceId = "" } = useParams();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const tab = params.get("tab") === "shared" ? "shared" : "mine";
  const online = services.useIsOnline();

  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [pendingDelete, setPendingDelete] = useState<{ ids: string[]; single: boolean } | null>(null);
  const [exportTarget, setExportTarget] = useState<Target | null>(null);
  const [shareTarget, setShareTarget] = useState<Target | null>(null);
  const [leaveTarget, setLeaveTarget] = useState<Target | null>(null);
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const closeMenu = useCallback(() => setOpenMenu(null), []);
  const [deleting, setDeleting] = useState(false);
  const search = useRef<HTMLInputElement>(null);

  const list = hooks.useNotesList({ workspaceId });
  const results = hooks.useNotesSearch({ query: tab === "mine" ? query : "", workspaceId });
  const shared = hooks.useSharedWithMe();
  const create = hooks.useCreateNote({ workspaceId });
  const remove = hooks.useDeleteNote({ workspaceId });
  const links = useNoteLinks();
  const publishing = useNotePublishing(workspaceId, {
    publish: () => (online ? null : "Reconnect to publish this note."),
    unpublish: () => (online ? null : "Reconnect to unpublish this note."),
  });
  const leave = hooks.useLeaveSharedNote();

  // Short texts clear the query at once; longer ones become it after a pause in typing.
  useEffect(() => {
    const wanted = text.trim();
    if (wanted.length < kMinSearchLength) {
      setQuery("");
      return;
    }
    const timer = setTimeout(() => setQuery(wanted), kSearchDelayMs);
    return () => clearTimeout(timer);
  }, [text]);

  useEffect(() => {
    const focus = (e: globalThis.KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "f") {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
      }
    };
    window.addEventListener("keydown", focus);
    return () => window.removeEventListener("keydown", focus);
  }, []);

  const notes = useMemo(() => list.data?.notes ?? [], [list.data]);
  const listed = useMemo(() => new Set(notes.map((n) => n.id)), [notes]);
  const selection = useMemo(() => [...selected].filter((id) => listed.has(id)), [selected, listed]);

  const setTab = (next: "mine" | "shared") => {
    setParams(next === "shared" ? { tab: "shared" } : {}, { replace: true });
  };
  const openNote = (id: string) => void navigate(paths.noteDetail(workspaceId, id));

  const newNote = () => {
    if (!workspaceId) return;
    if (!online) {
      toasts.error("Reconnect to create a note.");
      return;
    }
    create.mutate(
      {
        contentJson: [
          { type: "title", children: [{ text: "" }] },
          { type: "p", children: [{ text: "" }] },
        ],
        title: "Untitled note",
      },
      {
        onSuccess: ({ note }) => void navigate(paths.noteDetail(workspaceId, note.id), { state: { isNew: true } }),
        onError: () => toasts.error("Could not create note"),
      },
    );
  };

  const copyAs = async (note: Target, as: "json" | "markdown") => {
    let value: unknown;
    try {
      value = await listedNoteValue(services, note);
    } catch {
      toasts.error("Failed to copy");
      return;
    }
    await (as === "json" ? copyNoteAsJson(services, value) : copyNoteAsMarkdown(services, value));
  };

  const runDelete = async ({ ids, single }: { ids: string[]; single: boolean }) => {
    setDeleting(true);
    const done: string[] = [];
    try {
      // One after another; a failure stops the rest and the notes already deleted stay deleted.
      for (const id of ids) {
        await remove.mutateAsync(id);
        done.push(id);
      }
      toasts.success(single ? "Note deleted" : `${ids.length} notes deleted`);
    } catch (e) {
      toasts.error(errorText(e, single ? "Failed to delete note" : "Failed to delete selected notes"));
    } finally {
      setSelected((s) => new Set([...s].filter((id) => !done.includes(id))));
      setDeleting(false);
      setPendingDelete(null);
    }
  };

  const runLeave = (note: Target) =>
    leave.mutate(note.id, {
      onSuccess: () => toasts.success("Removed from Shared with me"),
      onError: () => toasts.error("Could not remove note"),
      onSettled: () => setLeaveTarget(null),
    });

  const mineMenu = (note: NoteListItem): MenuItem[] => {
    const items: MenuItem[] = [
      { label: "Edit", run: () => openNote(note.id) },
      { label: "Copy as JSON", run: () => void copyAs(note, "json") },
      { label: "Copy as markdown", run: () => void copyAs(note, "markdown") },
      { label: "Export note", run: () => setExportTarget(note) },
    ];
    if (note.canShare) items.push({ label: "Share", disabled: !online, run: () => setShareTarget(note) });
    items.push({ label: "Copy team link", run: () => void links.copyTeamLink(note.id) });
    if (note.canPublish) {
      items.push(
        note.publishedAt
          ? { label: "Unpublish", disabled: !online || publishing.unpublishPending, run: () => publishing.askUnpublish(note.id) }
          : { label: "Publish", disabled: !online || publishing.publishPending, run: () => publishing.askPublish(note.id) },
      );
    }
    items.push({
      label: "Copy public link",
      disabled: !note.publishedAt,
      run: () => void links.copyPublicLink(note.id),
    });
    if (note.canDelete) items.push({ label: "Delete", run: () => setPendingDelete({ ids: [note.id], single: true }) });
    return items;
  };

  const sharedMenu = (note: SharedNote): MenuItem[] => [
    { label: "Open", run: () => openNote(note.id) },
    { label: "Copy as JSON", run: () => void copyAs(note, "json") },
    { label: "Copy as markdown", run: () => void copyAs(note, "markdown") },
    { label: "Export note", run: () => setExportTarget(note) },
    { label: "Remove from shared", disabled: !online || leave.isPending, run: () => setLeaveTarget(note) },
  ];

  const rowKeys = (id: string) => (e: KeyboardEvent) => {
    if (e.key === "Enter" && e.target === e.currentTarget) openNote(id);
  };

  const toggle = (id: string, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const allSelected = notes.length > 0 && selection.length === notes.length;
  const selectAll = (on: boolean) => setSelected(on ? new Set(notes.map((n) => n.id)) : new Set());

  const mineRow = (note: NoteListItem) => (
    <div role="row" tabIndex={0} className="notes-row" data-note-row={note.id} onClick={(e) => !onControl(e) && openNote(note.id)} onKeyDown={rowKeys(note.id)}>
      <span role="cell">
        <input type="checkbox" aria-label="Select note" checked={selected.has(note.id)} onChange={(e) => toggle(note.id, e.target.checked)} />
      </span>
      <span role="cell" data-ph-mask className="note-title">
        {note.title.trim() || "Untitled note"}
      </span>
      <span role="cell" className="note-updated">
        {relativeTime(note.updatedAt)}
      </span>
      <span role="cell">
        <RowMenu items={mineMenu(note)} open={openMenu === note.id} onOpen={() => setOpenMenu(note.id)} onClose={closeMenu} />
      </span>
    </div>
  );

  const typedSearch = text.trim().length >= kMinSearchLength ? text.trim() : "";
  const searching = tab === "mine" && ((typedSearch !== "" && typedSearch !== query) || results.isFetching);

  let mine: ReactNode;
  if (query) {
    if (!online && !results.data) mine = <Empty title="You are offline" text="Reconnect to search notes." />;
    else if (results.isError)
      mine = (
        <Failure
          title="Could not search notes"
          message={errorText(results.error, "Could not search notes. Please try again.")}
          onRetry={() => void results.refetch()}
        />
      );
    else if (!results.data) mine = <Skeleton />;
    else if (results.data.results.length === 0)
      mine = (
        <Empty
          title="No matching notes"
          action={
            <button type="button" onClick={() => setText("")}>
              Clear search
            </button>
          }
        />
      );
    else mine = <SearchResults results={results.data.results} onOpen={openNote} />;
  } else if (list.isError) {
    mine = (
      <Failure title="Could not load notes" message={errorText(list.error, "Could not load notes. Please try again.")} onRetry={() => void list.refetch()} />
    );
  } else if (!list.data) {
    mine = <Skeleton />;
  } else if (notes.length === 0) {
    mine = (
      <Empty
        title="No notes yet"
        text="Create your first note to start writing."
        action={
          <button type="button" onClick={newNote} disabled={!online || create.isPending}>
            New note
          </button>
        }
      />
    );
  } else {
    mine = (
      <div role="table" aria-label="Notes" className="notes-table">
        <div role="row" className="notes-row notes-head">
          <span role="columnheader">
            <input type="checkbox" aria-label="Select all notes" checked={allSelected} onChange={(e) => selectAll(e.target.checked)} />
          </span>
          <span role="columnheader">Title</span>
          <span role="columnheader">Updated</span>
          <span role="columnheader" />
        </div>
        <VirtualRows items={notes} row={mineRow} />
      </div>
    );
  }

  const filter = text.trim().toLowerCase();
  const sharedItems = (shared.data ?? []).filter((n) => !filter || (n.title ?? "").toLowerCase().includes(filter));
  let sharedContent: ReactNode;
  if (shared.isError)
    sharedContent = (
      <Failure
        title="Could not load shared notes"
        message={errorText(shared.error, "Could not load shared notes. Please try again.")}
        onRetry={() => void shared.refetch()}
      />
    );
  else if (!shared.data) sharedContent = <Skeleton />;
  else if (sharedItems.length === 0)
    sharedContent = filter ? (
      <Empty
        title="No matching notes"
        action={
          <button type="button" onClick={() => setText("")}>
            Clear search
          </button>
        }
      />
    ) : (
      <Empty title="Nothing shared with you yet" />
    );
  else
    sharedContent = (
      <div role="table" aria-label="Shared with me" className="notes-table">
        <div role="row" className="notes-row notes-head">
          <span role="columnheader">Title</span>
          <span role="columnheader">Owner</span>
          <span role="columnheader">Updated</span>
          <span role="columnheader" />
        </div>
        <VirtualRows
          items={sharedItems}
          row={(note) => (
            <div
              role="row"
              tabIndex={0}
              className="notes-row"
              data-shared-row={note.id}
              onClick={(e) => !onControl(e) && openNote(note.id)}
              onKeyDown={rowKeys(note.id)}
            >
              <span role="cell" data-ph-mask>
                {note.title?.trim() || "Untitled note"}
              </span>
              <span role="cell" data-ph-mask>
                {note.owner?.name ?? ""}
              </span>
              <span role="cell">{relativeTime(note.updatedAt)}</span>
              <span role="cell">
                <RowMenu items={sharedMenu(note)} open={openMenu === note.id} onOpen={() => setOpenMenu(note.id)} onClose={closeMenu} />
              </span>
            </div>
          )}
        />
      </div>
    );

  return (
    <PageContainer
      title="Notes"
      description="Capture ideas, meeting follow-ups, and docs in one place."
      actions={
        <button type="button" onClick={newNote} disabled={!online || create.isPending} title={online ? undefined : "Reconnect to create a note."}>
          New note
        </button>
      }
    >
      <div role="tablist" className="notes-tabs">
        <button type="button" role="tab" aria-selected={tab === "mine"} onClick={() => setTab("mine")}>
          Mine
        </button>
        <button type="button" role="tab" aria-selected={tab === "shared"} onClick={() => setTab("shared")}>
          Shared with me
        </button>
      </div>
      <div className="notes-search">
        {searching ? <span role="status" className="spinner" aria-label="Searching" /> : <span className="search-icon" aria-hidden="true" />}
        <input ref={search} type="search" placeholder="Search notes…" value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      {tab === "mine" ? mine : sharedContent}
      {tab === "mine" && !query && selection.length > 0 ? (
        <div className="selection-bar" role="region" aria-label="Selection">
          <span>{`${selection.length} selected`}</span>
          <button type="button" onClick={() => selectAll(!allSelected)}>
            {allSelected ? "Deselect all" : "Select all"}
          </button>
          <button type="button" onClick={() => setPendingDelete({ ids: selection, single: false })}>
            Delete
          </button>
        </div>
      ) : null}
      <ConfirmDialog
        open={!!pendingDelete}
        title={pendingDelete?.single ? "Delete note?" : `Delete ${pendingDelete?.ids.length ?? 0} notes?`}
        text={pendingDelete?.single ? "This will permanently remove this note." : "This will permanently remove all selected notes."}
        confirmLabel="Delete"
        pending={deleting}
        onConfirm={() => pendingDelete && void runDelete(pendingDelete)}
        onCancel={() => setPendingDelete(null)}
      />
      <ConfirmDialog
        open={!!leaveTarget}
        title="Remove this note from Shared with me?"
        text=""
        confirmLabel="Remove"
        pending={leave.isPending}
        onConfirm={() => leaveTarget && runLeave(leaveTarget)}
        onCancel={() => setLeaveTarget(null)}
      />
      {publishing.confirmations}
      {exportTarget ? (
        <ExportDialog open noteTitle={exportTarget.title} getValue={() => listedNoteValue(services, exportTarget)} onClose={() => setExportTarget(null)} />
      ) : null}
      {shareTarget ? (
        <ShareNoteDialog open noteId={shareTarget.id} noteTitle={shareTarget.title} workspaceId={workspaceId} onClose={() => setShareTarget(null)} />
      ) : null}
    </PageContainer>
  );
}

function SearchResults({ results, onOpen }: { results: NoteSearchResult[]; onOpen(id: string): void }) {
  return (
    <div className="search-results">
      <ul>
        {results.map((r) => (
          <li key={r.id} data-result={r.id}>
            <button type="button" className="result-open" onClick={() => onOpen(r.id)}>
              <span className="result-title" data-ph-mask>
                {r.title.trim() ? <Marked text={r.title} ranges={r.titleRanges} /> : "Untitled note"}
              </span>
              <span className="result-updated">{relativeTime(r.updatedAt)}</span>
            </button>
            {(r.snippets ?? []).map((s, i) => (
              <p key={i} className="result-snippet" data-ph-mask>
                {s.leadingEllipsis ? "…" : ""}
                <Marked text={s.text} ranges={s.ranges} />
                {s.trailingEllipsis ? "…" : ""}
              </p>
            ))}
          </li>
        ))}
      </ul>
      <p className="result-count">{`${results.length} ${results.length === 1 ? "result" : "results"}`}</p>
    </div>
  );
}
