// An inline error: what went wrong, in the danger tone, read out when it appears. For a form or a
// dialog whose failure belongs beside its controls rather than in a toast.

import type { ReactNode } from "react";
import { cn } from "./cn";

export function AlertNote({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <p role="alert" className={cn("rounded-control bg-danger-tint px-3 py-2 text-small text-danger", className)}>
      {children}
    </p>
  );
}
