// A badge: a short status or count beside a title, in the tone of what it says.

import type { ReactNode } from "react";
import { cn } from "./cn";

export type BadgeTone = "neutral" | "accent" | "info" | "success" | "warning" | "danger" | "recording";

const kTones: Record<BadgeTone, string> = {
  neutral: "bg-surface-active text-fg",
  accent: "bg-surface-selected text-accent",
  info: "bg-info-tint text-info",
  success: "bg-success-tint text-success",
  warning: "bg-warning-tint text-warning",
  danger: "bg-danger-tint text-danger",
  recording: "bg-recording text-fg",
};

export function Badge({ tone = "neutral", icon, children, className }: { tone?: BadgeTone; icon?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <span className={cn("inline-flex h-5 shrink-0 items-center gap-1 rounded-full px-2 text-caption font-medium whitespace-nowrap [&_svg]:size-3", kTones[tone], className)}>
      {icon}
      {children}
    </span>
  );
}
