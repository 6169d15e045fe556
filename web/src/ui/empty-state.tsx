// An empty state: what would be here, why it is empty and the one action that fills it.

import type { ReactNode } from "react";
import { cn } from "./cn";

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function EmptyState({ icon, title, description, action, className }: EmptyStateProps) {
  return (
    <div className={cn("flex flex-col items-center gap-2 px-6 py-12 text-center", className)}>
      {icon ? <div className="mb-2 grid size-11 place-items-center rounded-full bg-surface-raised text-fg-muted [&_svg]:size-5">{icon}</div> : null}
      <p className="text-lead font-semibold text-fg">{title}</p>
      {description ? <p className="max-w-sm text-body text-fg-muted">{description}</p> : null}
      {action ? <div className="mt-3">{action}</div> : null}
    </div>
  );
}
