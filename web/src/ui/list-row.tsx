// A list row: leading art, a title with a line of description, trailing metadata and actions. With
// `onOpen` the whole row opens its item (its title is the button; the row's other controls stay
// reachable above it).

import type { ReactNode } from "react";
import { cn } from "./cn";

export interface ListRowProps {
  title: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  meta?: ReactNode;
  trailing?: ReactNode;
  onOpen?: () => void;
  selected?: boolean;
  disabled?: boolean;
  className?: string;
}

export function ListRow({ title, description, leading, meta, trailing, onOpen, selected = false, disabled = false, className }: ListRowProps) {
  return (
    <div
      data-selected={selected || undefined}
      className={cn(
        "group relative flex min-h-12 items-center gap-3 rounded-control px-3 py-2 transition-colors data-[selected]:bg-surface-selected",
        onOpen && !disabled && "hover:bg-surface-hover active:bg-surface-active data-[selected]:hover:bg-surface-selected",
        className,
      )}
    >
      {leading ? <div className="flex shrink-0 items-center text-fg-muted">{leading}</div> : null}
      <div className="min-w-0 flex-1">
        {onOpen ? (
          <button
            type="button"
            onClick={onOpen}
            disabled={disabled}
            className="block w-full truncate text-left text-body font-medium text-fg after:absolute after:inset-0 after:rounded-control focus-visible:outline-none focus-visible:after:outline-2 focus-visible:after:outline-offset-0 focus-visible:after:outline-focus disabled:cursor-not-allowed disabled:text-fg-faint"
          >
            {title}
          </button>
        ) : (
          <div className="truncate text-body font-medium text-fg">{title}</div>
        )}
        {description ? <div className="truncate text-small text-fg-muted">{description}</div> : null}
      </div>
      {meta ? <div className="shrink-0 text-caption text-fg-faint">{meta}</div> : null}
      {trailing ? <div className="relative z-10 flex shrink-0 items-center gap-1">{trailing}</div> : null}
    </div>
  );
}
