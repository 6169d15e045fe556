// A spinner: a turning ring. With a label it is a status region read out once; without, it is
// decoration beside a text that says what is going on.

import { cn } from "./cn";

const kSizes = { sm: "size-3.5 border-2", md: "size-5 border-2", lg: "size-7 border-[3px]" } as const;

export interface SpinnerProps {
  size?: keyof typeof kSizes;
  /** Read out, and shown beside the ring when `showLabel`. */
  label?: string;
  showLabel?: boolean;
  className?: string;
}

export function Spinner({ size = "md", label, showLabel = false, className }: SpinnerProps) {
  const ring = <span aria-hidden className={cn("inline-block shrink-0 animate-spin rounded-full border-line-strong border-t-accent", kSizes[size])} />;
  if (!label) return <span className={cn("inline-flex", className)}>{ring}</span>;
  return (
    <span role="status" className={cn("inline-flex items-center gap-2 text-body text-fg-muted", className)}>
      {ring}
      <span className={showLabel ? undefined : "sr-only"}>{label}</span>
    </span>
  );
}
