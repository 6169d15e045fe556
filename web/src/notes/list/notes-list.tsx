// The notes list: the workspace's notes and the notes shared with the user, the search, creating,
// and the actions on a note without opening it.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { PageContainer } from "../../ui/page-container";
import { paths } from "../../ui/paths";
import { toasts } from "../../ui/toasts";
import { copyNoteAsJson, copyNoteAsMarkdown, listedNoteValue } from "../export/actions";
import { ExportDialog } from "../export/export-dialog";
import { ConfirmDialog } from "../sharing/confirmations";
import { useNoteLinks, useNotePublishing } from "../sharing/publishing";
import { ShareNoteDialog } from "../sharing/share-note-dialog";
import { markedPieces, relativeTime, type MatchRange } from "./format";
import type { NoteListItem, NoteSearchResult, SharedNote } from "./hooks";
import { useNotesServices } from "./services";
import { FileText, MoreHorizontal, Plus } from "lucide-react";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { EmptyState } from "../../ui/empty-state";
import { kMenuItem, kMenuPanel } from "../../ui/menu-panel";
import { Skeleton as Bar } from "../../ui/skeleton";
import { SearchField } from "../../ui/search-field";
import { TabList, Tabs } from "../../ui/tabs";

export const kSearchDelayMs = 300;
export const kMinSearchLength = 3;
const kRowHeight = 44;

// The list's table: a card of rows on one grid, the head in small muted type.
const kTable = "notes-table overflow-hidden rounded-card border border-line bg-surface-raised";
const kGrid = "grid grid-cols-[2.5rem_minmax(0,1fr)_9rem_3rem] items-center gap-2 px-3";
const kHead = cn(kGrid, "notes-head h-9 border-b border-line text-caption font-medium text-fg-muted");
const kRow = cn(
  kGrid,
  "notes-row h-11 cursor-pointer border-b border-line transition-colors hover:bg-surface-hover focus-visible:bg-surface-hover focus-visible:outline-offset-[-2px]",
);
const kCheck = "size-4 cursor-pointer rounded-sm accent-(--color-accent)";

type Target = { id: string; title: string; contentJson?: unknown; meetingTranscriptionId?: string };

const errorText = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function Marked({ text, ranges }: { text: string; ranges?: MatchRange[] }) {
  return <>{markedPieces(text, ranges).map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}</>;
}

function Skeleton() {
  return (
    <div role="status" aria-label="Loading" className="flex flex-col gap-3 rounded-card border border-line bg-surface-raised p-4">
      {[0, 1, 2].map((i) => (
        <Bar key={i} className={i === 2 ? "w-2/5" : "w-full"} />
      ))}
    </div>
  );
}

// Titled as headings, so each state is found in the page's outline.
const heading = (title: string) => (
  <span role="heading" aria-level={3}>
    {title}
  </span>
);

function Empty({ title, text, action }: { title: string; text?: string; action?: ReactNode }) {
  return <EmptyState icon={<FileText aria-hidden />} title={heading(title)} description={text} action={action} className="rounded-card border border-line bg-surface-raised" />;
}

function Failure({ title, message, onRetry }: { title: string; message: string; onRetry(): void }) {
  return (
    <div role="alert">
      <EmptyState title={heading(title)} description={message} action={<Button onClick={onRetry}>Retry</Button>} className="rounded-card border border-line bg-surface-raised" />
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
    <div className="row-menu flex justify-end" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <button
        ref={button}
        type="button"
        aria-label="Note actions"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? onClose() : onOpen())}
        className="inline-grid size-8 place-items-center rounded-control text-fg-muted transition-colors hover:bg-surface-active hover:text-fg aria-expanded:bg-surface-active aria-expanded:text-fg"
      >
        <MoreHorizontal aria-hidden size={16} />
      </button>
      {open && at
        ? createPortal(
            <div
              ref={list}
              role="menu"
              className={cn(kMenuPanel, "mt-1")}
              style={{ position: "fixed", top: at.top, right: at.right, zIndex: 50 }}
              onKeyDown={(e) => e.key === "Escape" && onClose()}
            >
              {items.map((item) => (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  className={cn(kMenuItem, item.label === "Delete" && "text-danger")}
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
    <div role="row" tabIndex={0} className={kRow} data-note-row={note.id} onClick={(e) => !onControl(e) && openNote(note.id)} onKeyDown={rowKeys(note.id)}>
      <span role="cell">
        <input type="checkbox" aria-label="Select note" className={kCheck} checked={selected.has(note.id)} onChange={(e) => toggle(note.id, e.target.checked)} />
      </span>
      <span role="cell" data-ph-mask className="note-title truncate text-body font-medium text-fg">
        {note.title.trim() || "Untitled note"}
      </span>
      <span role="cell" className="note-updated text-small text-fg-muted">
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
            <Button onClick={() => setText("")}>Clear search</Button>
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
          <Button variant="primary" onClick={newNote} disabled={!online || create.isPending}>
            <Plus aria-hidden size={16} />
            New note
          </Button>
        }
      />
    );
  } else {
    mine = (
      <div role="table" aria-label="Notes" className={kTable}>
        <div role="row" className={kHead}>
          <span role="columnheader">
            <input type="checkbox" aria-label="Select all notes" className={kCheck} checked={allSelected} onChange={(e) => selectAll(e.target.checked)} />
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
          <Button onClick={() => setText("")}>Clear search</Button>
        }
      />
    ) : (
      <Empty title="Nothing shared with you yet" />
    );
  else
    sharedContent = (
      <div role="table" aria-label="Shared with me" className={cn(kTable, "[&_[role=row]]:grid-cols-[minmax(0,1fr)_12rem_9rem_3rem]")}>
        <div role="row" className={kHead}>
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
              className={kRow}
              data-shared-row={note.id}
              onClick={(e) => !onControl(e) && openNote(note.id)}
              onKeyDown={rowKeys(note.id)}
            >
              <span role="cell" data-ph-mask className="truncate text-body font-medium text-fg">
                {note.title?.trim() || "Untitled note"}
              </span>
              <span role="cell" data-ph-mask className="truncate text-small text-fg-muted">
                {note.owner?.name ?? ""}
              </span>
              <span role="cell" className="text-small text-fg-muted">
                {relativeTime(note.updatedAt)}
              </span>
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
        <Button variant="primary" onClick={newNote} disabled={!online || create.isPending} title={online ? undefined : "Reconnect to create a note."}>
          <Plus aria-hidden size={16} />
          New note
        </Button>
      }
    >
      <div className="flex flex-wrap items-center gap-3">
        <Tabs value={tab} onValueChange={setTab} withPanels={false}>
          <TabList
            aria-label="Notes"
            items={[
              { value: "mine", label: "Mine" },
              { value: "shared", label: "Shared with me" },
            ]}
          />
        </Tabs>
        <div className="relative min-w-48 flex-1">
          <SearchField ref={search} label="Search notes" placeholder="Search notes…" value={text} onChange={setText} searching={searching} />
        </div>
      </div>
      {tab === "mine" ? mine : sharedContent}
      {tab === "mine" && !query && selection.length > 0 ? (
        <div role="region" aria-label="Selection" className="selection-bar sticky bottom-4 z-10 flex items-center gap-2 rounded-card border border-line bg-surface-overlay px-4 py-2 shadow-overlay">
          <span className="mr-auto text-body font-medium text-fg">{`${selection.length} selected`}</span>
          <Button size="sm" onClick={() => selectAll(!allSelected)}>
            {allSelected ? "Deselect all" : "Select all"}
          </Button>
          <Button size="sm" variant="danger" onClick={() => setPendingDelete({ ids: selection, single: false })}>
            Delete
          </Button>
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
    <div className="search-results flex flex-col gap-2">
      <ul className="flex flex-col rounded-card border border-line bg-surface-raised p-1">
        {results.map((r) => (
          <li key={r.id} data-result={r.id} className="rounded-control hover:bg-surface-hover">
            <button type="button" className="result-open flex w-full items-center gap-4 rounded-control px-3 py-2 text-left" onClick={() => onOpen(r.id)}>
              <span className="result-title min-w-0 flex-1 truncate text-body font-medium text-fg [&_mark]:rounded-sm [&_mark]:bg-surface-selected [&_mark]:text-accent" data-ph-mask>
                {r.title.trim() ? <Marked text={r.title} ranges={r.titleRanges} /> : "Untitled note"}
              </span>
              <span className="result-updated shrink-0 text-small text-fg-muted">{relativeTime(r.updatedAt)}</span>
            </button>
            {(r.snippets ?? []).map((s, i) => (
              <p key={i} className="result-snippet px-3 pb-2 text-small text-fg-muted [&_mark]:rounded-sm [&_mark]:bg-surface-selected [&_mark]:text-accent" data-ph-mask>
                {s.leadingEllipsis ? "…" : ""}
                <Marked text={s.text} ranges={s.ranges} />
                {s.trailingEllipsis ? "…" : ""}
              </p>
            ))}
          </li>
        ))}
      </ul>
      <p className="result-count text-small text-fg-muted">{`${results.length} ${results.length === 1 ? "result" : "results"}`}</p>
    </div>
  );
}
