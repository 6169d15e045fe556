// A disclosure card: a card whose header opens and closes its body, for sections of which one is
// open at a time. The header is one button (its name the title, then the description) with a
// chevron that turns as it opens; the body is shown only while open.

import { ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface DisclosureCardProps {
  title: ReactNode;
  description?: ReactNode;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The body's id, which the header controls. */
  bodyId: string;
  /** The title's level in the page's outline. */
  level?: 2 | 3;
  className?: string;
  children?: ReactNode;
}

export function DisclosureCard({ title, description, open, onOpenChange, bodyId, level = 2, className, children }: DisclosureCardProps) {
  const Heading = level === 2 ? "h2" : "h3";
  return (
    <section data-open={open} className={cn("rounded-card border border-line bg-surface-raised shadow-raised", className)}>
      <Heading>
        <button
          type="button"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={() => onOpenChange(!open)}
          className={cn(
            "grid w-full grid-cols-[minmax(0,1fr)_auto] items-center gap-x-4 rounded-card px-5 py-4 text-left transition-colors hover:bg-surface-hover active:bg-surface-active",
            open && "rounded-b-none",
          )}
        >
          <span className="col-start-1 text-lead font-semibold text-fg">{title}</span>
          {/* A word break between the two in the name, which the grid does not draw. */}
          {description ? " " : null}
          {description ? <span className="col-start-1 mt-0.5 text-small text-fg-muted">{description}</span> : null}
          <ChevronRight aria-hidden size={18} className={cn("col-start-2 row-span-2 row-start-1 text-fg-muted transition-transform", open && "rotate-90")} />
        </button>
      </Heading>
      {open ? (
        <div id={bodyId} className="border-t border-line">
          {children}
        </div>
      ) : null}
    </section>
  );
}
