// A card: a raised panel grouping related content under an optional title, description and
// actions. `flush` drops the body's padding for content that brings its own (a list of rows).

import { useId, type ReactNode } from "react";
import { cn } from "./cn";

export interface CardProps {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  /** The title's level in the page's outline. */
  level?: 2 | 3;
  flush?: boolean;
  className?: string;
  children?: ReactNode;
}

export function Card({ title, description, actions, level = 2, flush = false, className, children }: CardProps) {
  const titleId = useId();
  const Heading = level === 2 ? "h2" : "h3";
  const header = title || actions;
  return (
    <section aria-labelledby={title ? titleId : undefined} className={cn("rounded-card border border-line bg-surface-raised shadow-raised", className)}>
      {header ? (
        <header className="flex items-start gap-4 px-5 pt-4 pb-3">
          <div className="min-w-0 flex-1">
            {title ? (
              <Heading id={titleId} className="text-lead font-semibold text-fg">
                {title}
              </Heading>
            ) : null}
            {description ? <p className="mt-0.5 text-small text-fg-muted">{description}</p> : null}
          </div>
          {actions ? <div className="flex shrink-0 items-center gap-2">{actions}</div> : null}
        </header>
      ) : null}
      {children ? <div className={cn(!flush && "px-5 pb-5", !flush && !header && "pt-5", flush && header && "border-t border-line")}>{children}</div> : null}
    </section>
  );
}
