// A page's column and header: one scrolling column of a readable width, clear of the title bar
// above and the dock below, headed by the page's title and description.

import type { ReactNode } from "react";
import { cn } from "./cn";

export interface PageColumnProps {
  children: ReactNode;
  /** The wide column, for tables and grids that need the window's width. */
  wide?: boolean;
  className?: string;
}

/** Fills its parent and scrolls; its parent gives it a height. */
export function PageColumn({ children, wide = false, className }: PageColumnProps) {
  return (
    <div className="h-full min-h-0 overflow-x-hidden overflow-y-auto">
      <div className={cn("mx-auto w-full px-gutter pt-8 pb-dock", wide ? "max-w-wide" : "max-w-readable", className)}>{children}</div>
    </div>
  );
}

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  /** Before the title: a Back button. */
  leading?: ReactNode;
  actions?: ReactNode;
  className?: string;
}

export function PageHeader({ title, description, leading, actions, className }: PageHeaderProps) {
  return (
    <header className={cn("mb-8 flex flex-col gap-3", className)}>
      {leading ? <div className="-ml-2 flex">{leading}</div> : null}
      <div className="flex flex-wrap items-start gap-x-6 gap-y-3">
        <div className="min-w-0 flex-1 basis-72">
          <h1 className="text-heading font-semibold tracking-tight text-fg">{title}</h1>
          {description ? <p className="mt-1 text-body text-fg-muted">{description}</p> : null}
        </div>
        {actions ? <div className="flex shrink-0 items-center gap-2">{actions}</div> : null}
      </div>
    </header>
  );
}
