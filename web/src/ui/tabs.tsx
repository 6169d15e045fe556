// Tabs: a row of views of one page. The arrow keys move between tabs and show each at once (Home
// and End go to the ends); Tab leaves the row for the shown panel. Pages without panels of their
// own (a filter over one list) set `withPanels` false.

import { createContext, useContext, useId, useRef, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "./cn";

interface TabsContext {
  value: string;
  select: (value: string) => void;
  base: string;
  withPanels: boolean;
}

const Context = createContext<TabsContext | null>(null);

function useTabs(): TabsContext {
  const c = useContext(Context);
  if (!c) throw new Error("TabList and TabPanel belong inside Tabs");
  return c;
}

const ids = (base: string, value: string) => ({ tab: `${base}-tab-${value}`, panel: `${base}-panel-${value}` });

export interface TabsProps<V extends string> {
  value: V;
  onValueChange: (value: V) => void;
  withPanels?: boolean;
  children: ReactNode;
  className?: string;
}

export function Tabs<V extends string>({ value, onValueChange, withPanels = true, children, className }: TabsProps<V>) {
  const base = useId();
  const select = (v: string) => onValueChange(v as V);
  return (
    <Context.Provider value={{ value, select, base, withPanels }}>
      <div className={className}>{children}</div>
    </Context.Provider>
  );
}

export interface TabItem {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export function TabList({ items, "aria-label": label, className }: { items: readonly TabItem[]; "aria-label": string; className?: string }) {
  const { value, select, base, withPanels } = useTabs();
  const list = useRef<HTMLDivElement>(null);
  const enabled = items.filter((t) => !t.disabled);

  const onKeyDown = (e: KeyboardEvent) => {
    const at = enabled.findIndex((t) => t.value === value);
    const to =
      e.key === "ArrowRight" ? (at + 1) % enabled.length
      : e.key === "ArrowLeft" ? (at - 1 + enabled.length) % enabled.length
      : e.key === "Home" ? 0
      : e.key === "End" ? enabled.length - 1
      : -1;
    if (to < 0 || enabled.length === 0) return;
    e.preventDefault();
    const next = enabled[to].value;
    select(next);
    list.current?.querySelector<HTMLElement>(`[id="${CSS.escape(ids(base, next).tab)}"]`)?.focus();
  };

  return (
    <div
      ref={list}
      role="tablist"
      aria-label={label}
      onKeyDown={onKeyDown}
      className={cn("inline-flex items-center gap-0.5 rounded-control border border-line bg-surface-sunken p-0.5", className)}
    >
      {items.map((t) => {
        const selected = t.value === value;
        const { tab, panel } = ids(base, t.value);
        return (
          <button
            key={t.value}
            type="button"
            role="tab"
            id={tab}
            aria-selected={selected}
            aria-controls={withPanels ? panel : undefined}
            tabIndex={selected ? 0 : -1}
            disabled={t.disabled}
            onClick={() => select(t.value)}
            className="inline-flex h-7 items-center gap-1.5 rounded-item px-3 text-small font-medium whitespace-nowrap text-fg-muted transition-colors enabled:hover:bg-surface-hover enabled:hover:text-fg disabled:cursor-not-allowed disabled:opacity-50 aria-selected:bg-surface-active aria-selected:text-fg aria-selected:shadow-raised"
          >
            {t.label}
          </button>
        );
      })}
    </div>
  );
}

export function TabPanel({ value, children, className }: { value: string; children: ReactNode; className?: string }) {
  const { value: shown, base } = useTabs();
  if (value !== shown) return null;
  const { tab, panel } = ids(base, value);
  return (
    <div role="tabpanel" id={panel} aria-labelledby={tab} tabIndex={0} className={cn("outline-offset-4", className)}>
      {children}
    </div>
  );
}
