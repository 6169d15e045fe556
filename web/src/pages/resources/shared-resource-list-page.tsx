// The list page the vocabulary and snippet routes share: search with literal highlights, the
// page's states, the table with optimistic toggles, selection and one-by-one deletion.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Pencil, Plus, Search, Trash2 } from "lucide-react";
import { PageContainer } from "../../ui/page-container";
import { AlertDialog } from "../../ui/alert-dialog";
import { Button, IconButton } from "../../ui/button";
import { Card } from "../../ui/card";
import { Checkbox } from "../../ui/checkbox";
import { EmptyState } from "../../ui/empty-state";
import { Skeleton } from "../../ui/skeleton";
import { Switch } from "../../ui/switch";
import { cn } from "../../ui/cn";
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
      {highlightParts(text, query).map((p, i) =>
        p.match ? (
          <mark key={i} className="rounded-sm bg-surface-selected text-accent">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

function CreatedBy({ creator, mine }: { creator: Creator | null; mine: boolean }) {
  const name = mine ? "You" : creator?.name || "Unknown";
  const initial = creator?.name?.trim()?.[0]?.toUpperCase() ?? "?";
  return (
    <span className="created-by inline-flex min-w-0 items-center gap-2 text-small text-fg" data-ph-mask>
      {creator?.avatarUrl ? (
        <img src={creator.avatarUrl} alt="" className="size-6 shrink-0 rounded-full object-cover" />
      ) : (
        <span className="grid size-6 shrink-0 place-items-center rounded-full bg-surface-active text-caption font-medium text-fg">{initial}</span>
      )}
      <span className="truncate">{name}</span>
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
    <Button variant="primary" onClick={props.onCreate} disabled={!props.workspaceId}>
      <Plus aria-hidden size={16} />
      {texts.createLabel}
    </Button>
  );
  const th = "sticky top-0 z-10 h-9 border-b border-line bg-surface-raised px-2 text-left text-caption font-medium text-fg-muted";
  const td = "border-b border-line px-2 align-middle";

  let body: ReactNode;
  if (!props.workspaceId) {
    body = <Empty title="Choose a workspace" description={texts.noWorkspace} />;
  } else if (props.isLoading && props.items.length === 0) {
    body = (
      <Card flush>
        <div aria-busy="true" className="flex flex-col">
          {Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="flex h-12 items-center gap-4 border-t border-line px-4 first:border-t-0">
              <Skeleton className="size-4" />
              <Skeleton className="w-1/4" />
              <Skeleton className="w-2/5" />
            </div>
          ))}
        </div>
      </Card>
    );
  } else if (props.error && props.items.length === 0) {
    body = (
      <Empty title={texts.errorTitle} description={texts.errorDescription}>
        <Button onClick={props.retry}>Try again</Button>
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
        <Button onClick={() => setQuery("")}>Clear search</Button>
      </Empty>
    );
  } else {
    body = (
      <div className="flex flex-col gap-2">
        <Card flush className="overflow-hidden">
          <div ref={scroller} className="resource-scroller max-h-[60vh] overflow-y-auto">
            <table className="resource-table w-full table-fixed border-collapse text-body">
              <thead>
                <tr>
                  <th className={cn(th, "w-11 pl-4")}>
                    <Checkbox
                      label={texts.selectAllLabel}
                      hideLabel
                      checked={allSelected}
                      indeterminate={selection.length > 0 && !allSelected}
                      onChange={() => setSelected(allSelected ? new Set() : new Set(shown.map((i) => i.id)))}
                    />
                  </th>
                  <th className={th}>{texts.primaryLabel}</th>
                  <th className={th}>{texts.secondaryLabel}</th>
                  {props.showTeamColumns ? (
                    <>
                      <th className={cn(th, "w-36")}>Created by</th>
                      <th className={cn(th, "w-20")}>Shared</th>
                    </>
                  ) : null}
                  <th className={cn(th, "w-20")}>Enabled</th>
                  <th className={cn(th, "w-20 pr-4")} />
                </tr>
              </thead>
              <tbody>
                {before > 0 ? <tr aria-hidden style={{ height: before }} /> : null}
                {visible.map(({ index }) => shown[index]).map((item) => (
                  <tr key={item.id} data-id={item.id} data-selected={selected.has(item.id) || undefined} className="transition-colors hover:bg-surface-hover data-[selected]:bg-surface-selected" style={{ height: kRowHeight }}>
                    <td className={cn(td, "pl-4")}>
                      <Checkbox
                        label={texts.selectLabel}
                        hideLabel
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
                    <td data-ph-mask className={cn(td, "truncate text-fg")}>
                      {props.primary(item, highlight)}
                    </td>
                    {copyValue ? (
                      <td
                        data-ph-mask
                        role="button"
                        tabIndex={0}
                        title="Copy"
                        className={cn(td, "copy-cell cursor-pointer truncate text-fg-muted hover:text-fg focus-visible:-outline-offset-2")}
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
                      <td data-ph-mask className={cn(td, "truncate text-fg-muted")}>
                        {props.secondary(item, highlight)}
                      </td>
                    )}
                    {props.showTeamColumns ? (
                      <>
                        <td className={td}>
                          <CreatedBy creator={item.createdBy} mine={item.createdById === props.userId} />
                        </td>
                        <td className={td}>
                          <Switch
                            aria-label="Shared"
                            checked={valueOf(item, "isShared")}
                            disabled={busy.has(`${item.id}:isShared`) || !props.canChangeSharing(item)}
                            onCheckedChange={(v) => void toggle(item, "isShared", v)}
                          />
                        </td>
                      </>
                    ) : null}
                    <td className={td}>
                      <Switch aria-label="Enabled" checked={valueOf(item, "isActive")} disabled={busy.has(`${item.id}:isActive`)} onCheckedChange={(v) => void toggle(item, "isActive", v)} />
                    </td>
                    <td className={cn(td, "pr-4")}>
                      <div className="flex justify-end gap-1">
                        <IconButton label="Edit" size="sm" icon={<Pencil aria-hidden size={14} />} onClick={() => props.onEdit(item)} />
                        <IconButton label="Delete" size="sm" icon={<Trash2 aria-hidden size={14} />} onClick={() => setPendingDelete([item])} />
                      </div>
                    </td>
                  </tr>
                ))}
                {after > 0 ? <tr aria-hidden style={{ height: after }} /> : null}
              </tbody>
            </table>
          </div>
        </Card>
        <p className="resource-count px-1 text-small text-fg-muted">{q ? `${shown.length} of ${props.items.length}` : `${props.items.length} total`}</p>
      </div>
    );
  }

  return (
    <PageContainer title={texts.title} description={texts.description} actions={create} showBack wide>
      {props.workspaceId ? (
        <div className="relative">
          <Search aria-hidden size={16} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-fg-muted" />
          <input
            ref={search}
            type="search"
            aria-label={texts.searchPlaceholder}
            placeholder={texts.searchPlaceholder}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            className="h-9 w-full rounded-control border border-line-strong bg-surface-sunken pr-3 pl-9 text-body text-fg transition-colors hover:border-fg-faint focus-visible:border-accent"
          />
        </div>
      ) : null}
      {body}
      {selection.length > 0 ? (
        <div className="selection-bar sticky bottom-0 z-20 flex items-center gap-3 rounded-card border border-line bg-surface-overlay px-4 py-2 shadow-overlay">
          <span className="flex-1 text-body font-medium text-fg">{selection.length} selected</span>
          <Button size="sm" variant="ghost" onClick={() => setSelected(allSelected ? new Set() : new Set(shown.map((i) => i.id)))}>
            {allSelected ? "Deselect all" : "Select all"}
          </Button>
          <Button size="sm" variant="danger" onClick={() => setPendingDelete(shown.filter((i) => selection.includes(i.id)))}>
            <Trash2 aria-hidden size={14} />
            Delete
          </Button>
        </div>
      ) : null}
      <AlertDialog
        open={pendingDelete !== null}
        title={pendingDelete ? props.deleteTexts.title(pendingDelete.length, pendingDelete[0]) : ""}
        description={pendingDelete ? props.deleteTexts.description(pendingDelete.length, pendingDelete[0]) : ""}
        confirmLabel="Delete"
        onCancel={() => setPendingDelete(null)}
        onConfirm={() => pendingDelete && void confirmDelete(pendingDelete)}
      />
    </PageContainer>
  );
}

function Empty({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <Card>
      <EmptyState className="empty-state" title={<span role="heading" aria-level={2}>{title}</span>} description={description} action={children} />
    </Card>
  );
}
