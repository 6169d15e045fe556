// A notice: a short line about the state of what is around it (a lock, a failure, a warning), in
// the tone of what it says. It is read out when it appears: a status, or an alert for a failure.

import type { ReactNode } from "react";
import { cn } from "./cn";

export type NoticeTone = "info" | "warning" | "danger";

const kTones: Record<NoticeTone, string> = {
  info: "bg-info-tint text-info",
  warning: "bg-warning-tint text-warning",
  danger: "bg-danger-tint text-danger",
};

export function Notice({ tone = "info", role, children, className }: { tone?: NoticeTone; role?: "status" | "alert"; children: ReactNode; className?: string }) {
  return (
    <p role={role ?? (tone === "danger" ? "alert" : "status")} className={cn("rounded-control px-3 py-2 text-small", kTones[tone], className)}>
      {children}
    </p>
  );
}
