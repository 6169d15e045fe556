// The list page the vocabulary and snippet routes share: search with literal highlights, the
// page's states, the table with optimistic toggles, selection and one-by-one deletion.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { PageContainer } from "../../app/page-container";
import { highlightParts, messageOf, removeEach, type Creator, type WorkspaceType } from "./items";

export interface ListTexts {
  title: string;
  description: string;
  searchPlaceholder: string;
  noWorkspace: string;
  errorTitle: string;
  errorDescription: string;
  emptyTitle: string;
  emptyDescription: string;
  noMatchTitle: string;
  noMatchDescription: string;
  createLabel: string;
  primaryLabel: string;
  secondaryLabel: string;
  selectAllLabel: string;
  selectLabel: string;
}

export interface ToggleTexts {
  shared: string;
  unshared: string;
  enabled: string;
  disabled: string;
  error: string;
  permission: string;
}

export interface DeleteTexts {
  title(n: number, item?: unknown): string;
  description(n: number, item?: unknown): string;
  success(n: number): string;
  failure(n: number): string;
}

/** Rows are drawn only around the visible part of the list, so long lists show their first screen at once. */
export const kRowHeight = 48;
const kFirstScreen = { width: 1024, height: 720 };

export interface ListItem {
  id: string;
  isActive: boolean;
  isShared: boolean;
  createdById: string;
  createdBy: Creator | null;
}

export interface SharedResourceListProps<T extends ListItem> {
  texts: ListTexts;
  workspaceId: string | undefined;
  workspaceType: WorkspaceType | null;
  userId: string | null;
  items: T[];
  isLoading: boolean;
  error: unknown;
  retry(): void;
  matches(item: T, query: string): boolean;
  primary(item: T, highlight: (text: string) => ReactNode): ReactNode;
  secondary(item: T, highlight: (text: string) => ReactNode): ReactNode;
  copyValue?: (item: T) => string;
  copyText?: string;
  copy?: (value: string) => Promise<void>;
  onCreate(): void;
  onEdit(item: T): void;
  remove(item: T): Promise<void>;
  onRemoved(item: T): void;
  deleteTexts: DeleteTexts;
  canChangeSharing(item: T): boolean;
  showTeamColumns: boolean;
  toggleTexts: ToggleTexts;
  setShared(item: T, value: boolean): Promise<unknown>;
  setActive(item: T, value: boolean): Promise<unknown>;
}

/** The text with every literal, case-insensitive occurrence of the query in a mark. */
export function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightParts(text, query).map((p, i) => (p.match ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}

function CreatedBy({ creator, mine }: { creator: Creator | null; mine: boolean }) {
  const name = mine ? "You" : creator?.name || "Unknown";
  const initial = creator?.name?.trim()?.[0]?.toUpperCase() ?? "?";
  return (
    <span className="created-by" data-ph-mask>
      {creator?.avatarUrl ? <img src={creator.avatarUrl} alt="" className="avatar" /> : <span className="avatar">{initial}</span>}
      {name}
    </span>
  );
}

type Field = "isShared" | "isActive";

export function SharedResourceListPage<T extends ListItem>(props: SharedResourceListProps<T>) {
  const { texts } = props;
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [overrides, setOverrides] = useState<Record<string, Partial<Record<Field, boolean>>>>({});
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [pendingDelete, setPendingDelete] = useState<T[] | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const q = query.trim().toLowerCase();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        search.current?.focus();
        search.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const shown = useMemo(() => (q ? props.items.filter((item) => props.matches(item, q)) : props.items), [props, q]);
  const shownIds = useMemo(() => new Set(shown.map((i) => i.id)), [shown]);
  const rows = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => kRowHeight,
    overscan: 8,
    initialRect: kFirstScreen,
  });
  const visible = rows.getVirtualItems();
  const before = visible[0]?.start ?? 0;
  const after = rows.getTotalSize() - (visible.at(-1)?.end ?? 0);
  const selection = [...selected].filter((id) => shownIds.has(id));

  // An override goes once the server's list carries its value.
  useEffect(() => {
    setOverrides((current) => {
      let changed = false;
      const next: typeof current = {};
      for (const [id, fields] of Object.entries(current)) {
        const item = props.items.find((i) => i.id === id);
        const kept = Object.fromEntries(Object.entries(fields).filter(([f, v]) => !item || item[f as Field] !== v));
        if (Object.keys(kept).length !== Object.keys(fields).length) changed = true;
        if (Object.keys(kept).length > 0) next[id] = kept;
      }
      return changed ? next : current;
    });
  }, [props.items]);

  const valueOf = (item: T, field: Field) => overrides[item.id]?.[field] ?? item[field];
  const toggle = async (item: T, field: Field, value: boolean) => {
    if (field === "isShared" && !props.canChangeSharing(item)) return void toast.error(props.toggleTexts.permission);
    setOverrides((o) => ({ ...o, [item.id]: { ...o[item.id], [field]: value } }));
    setBusy((b) => new Set(b).add(`${item.id}:${field}`));
    try {
      await (field === "isShared" ? props.setShared(item, value) : props.setActive(item, value));
      const t = props.toggleTexts;
      toast.success(field === "isShared" ? (value ? t.shared : t.unshared) : value ? t.enabled : t.disabled);
    } catch (error) {
      setOverrides((o) => ({ ...o, [item.id]: Object.fromEntries(Object.entries(o[item.id] ?? {}).filter(([f]) => f !== field)) }));
      toast.error(messageOf(error, props.toggleTexts.error));
    } finally {
      setBusy((b) => {
        const n = new Set(b);
        n.delete(`${item.id}:${field}`);
        return n;
      });
    }
  };

  const confirmDelete = async (items: T[]) => {
    setPendingDelete(null);
    const { removedIds, error } = await removeEach(items, props.remove, props.onRemoved);
    setSelected((s) => new Set([...s].filter((id) => !removedIds.includes(id))));
    if (error) toast.error(messageOf(error, props.deleteTexts.failure(items.length)));
    else toast.success(props.deleteTexts.success(items.length));
  };

  const copyCell = async (value: string) => {
    try {
      await props.copy?.(value);
      toast.success(props.copyText ?? "Copied to clipboard");
    } catch {
      toast.error("Failed to copy value");
    }
  };

  const copyValue = props.copyValue;
  const highlight = (text: string) => <Highlighted text={text} query={q} />;
  const allSelected = shown.length > 0 && selection.length === shown.length;
  const create = (
    <button type="button" onClick={props.onCreate} disabled={!props.workspaceId}>
      {texts.createLabel}
    </button>
  );

  let body: ReactNode;
  if (!props.workspaceId) {
    body = <Empty title="Choose a workspace" description={texts.noWorkspace} />;
  } else if (props.isLoading && props.items.length === 0) {
    body = (
      <div className="skeleton" aria-busy="true">
        {Array.from({ length: 6 }, (_, i) => (
          <div key={i} className="skeleton-row" />
        ))}
      </div>
    );
  } else if (props.error && props.items.length === 0) {
    body = (
      <Empty title={texts.errorTitle} description={texts.errorDescription}>
        <button type="button" onClick={props.retry}>
          Try again
        </button>
      </Empty>
    );
  } else if (props.items.length === 0 && !q) {
    body = (
      <Empty title={texts.emptyTitle} description={texts.emptyDescription}>
        {create}
      </Empty>
    );
  } else if (shown.length === 0) {
    body = (
      <Empty title={texts.noMatchTitle} description={texts.noMatchDescription}>
        <button type="button" onClick={() => setQuery("")}>
          Clear search
        </button>
      </Empty>
    );
  } else {
    body = (
      <>
        <div ref={scroller} className="resource-scroller" style={{ maxHeight: "70vh", overflowY: "auto" }}>
        <table className="resource-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label={texts.selectAllLabel}
                  checked={allSelected}
                  ref={(el) => {
                    if (el) el.indeterminate = selection.length > 0 && !allSelected;
                  }}
                  onChange={() => setSelected(allSelected ? new Set() : new Set(shown.map((i) => i.id)))}
                />
              </th>
              <th>{texts.primaryLabel}</th>
              <th>{texts.secondaryLabel}</th>
              {props.showTeamColumns ? (
                <>
                  <th>Created by</th>
                  <th>Shared</th>
                </>
              ) : null}
              <th>Enabled</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {before > 0 ? <tr aria-hidden style={{ height: before }} /> : null}
            {visible.map(({ index }) => shown[index]).map((item) => (
              <tr key={item.id} data-id={item.id} style={{ height: kRowHeight }}>
                <td>
                  <input
                    type="checkbox"
                    aria-label={texts.selectLabel}
                    checked={selected.has(item.id)}
                    onChange={() =>
                      setSelected((s) => {
                        const n = new Set(s);
                        if (n.has(item.id)) n.delete(item.id);
                        else n.add(item.id);
                        return n;
                      })
                    }
                  />
                </td>
                <td data-ph-mask>{props.primary(item, highlight)}</td>
                {copyValue ? (
                  <td
                    data-ph-mask
                    role="button"
                    tabIndex={0}
                    className="copy-cell"
                    onClick={() => void copyCell(copyValue(item))}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        void copyCell(copyValue(item));
                      }
                    }}
                  >
                    {props.secondary(item, highlight)}
                  </td>
                ) : (
                  <td data-ph-mask>{props.secondary(item, highlight)}</td>
                )}
                {props.showTeamColumns ? (
                  <>
                    <td>
                      <CreatedBy creator={item.createdBy} mine={item.createdById === props.userId} />
                    </td>
                    <td>
                      <input
                        type="checkbox"
                        role="switch"
                        aria-label="Shared"
                        checked={valueOf(item, "isShared")}
                        disabled={busy.has(`${item.id}:isShared`) || !props.canChangeSharing(item)}
                        onChange={(e) => void toggle(item, "isShared", e.target.checked)}
                      />
                    </td>
                  </>
                ) : null}
                <td>
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label="Enabled"
                    checked={valueOf(item, "isActive")}
                    disabled={busy.has(`${item.id}:isActive`)}
                    onChange={(e) => void toggle(item, "isActive", e.target.checked)}
                  />
                </td>
                <td>
                  <button type="button" onClick={() => props.onEdit(item)}>
                    Edit
                  </button>
                  <button type="button" onClick={() => setPendingDelete([item])}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
            {after > 0 ? <tr aria-hidden style={{ height: after }} /> : null}
          </tbody>
        </table>
        </div>
        <p className="resource-count">{q ? `${shown.length} of ${props.items.length}` : `${props.items.length} total`}</p>
      </>
    );
  }

  return (
    <PageContainer title={texts.title} description={texts.description} actions={create} showBack>
      {props.workspaceId ? (
        <input ref={search} type="search" placeholder={texts.searchPlaceholder} value={query} onChange={(e) => setQuery(e.target.value)} />
      ) : null}
      {body}
      {selection.length > 0 ? (
        <div className="selection-bar">
          <span>{selection.length} selected</span>
          <button type="button" onClick={() => setSelected(allSelected ? new Set() : new Set(shown.map((i) => i.id)))}>
            {allSelected ? "Deselect all" : "Select all"}
          </button>
          <button type="button" onClick={() => setPendingDelete(shown.filter((i) => selection.includes(i.id)))}>
            Delete
          </button>
        </div>
      ) : null}
      {pendingDelete ? (
        <div role="alertdialog" className="dialog">
          <h2>{props.deleteTexts.title(pendingDelete.length, pendingDelete[0])}</h2>
          <p>{props.deleteTexts.description(pendingDelete.length, pendingDelete[0])}</p>
          <button type="button" onClick={() => setPendingDelete(null)}>
            Cancel
          </button>
          <button type="button" onClick={() => void confirmDelete(pendingDelete)}>
            Delete
          </button>
        </div>
      ) : null}
    </PageContainer>
  );
}

function Empty({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <div className="empty-state">
      <h2>{title}</h2>
      <p>{description}</p>
      {children}
    </div>
  );
}
