// A spinner: a turning ring that says what is going on. It is a status region named by its label
// ("Loading" unless the caller says better), read out once; the label shows beside the ring when
// asked. Inside a control or beside a text that already says what is going on (a busy button, a
// "Saving" badge) it is the ring alone, so the work is not announced twice.

import { cn } from "./cn";

const kSizes = { sm: "size-3.5 border-2", md: "size-5 border-2", lg: "size-7 border-[3px]" } as const;

export interface SpinnerProps {
  size?: keyof typeof kSizes;
  /** Read out, and shown beside the ring when `showLabel`. */
  label?: string;
  showLabel?: boolean;
  /** The ring alone, for a spinner whose control or neighbouring text names the work. */
  decorative?: boolean;
  className?: string;
}

export function Spinner({ size = "md", label = "Loading", showLabel = false, decorative = false, className }: SpinnerProps) {
  const ring = <span aria-hidden className={cn("inline-block shrink-0 animate-spin rounded-full border-line-strong border-t-accent", kSizes[size])} />;
  if (decorative) return <span className={cn("inline-flex", className)}>{ring}</span>;
  return (
    <span role="status" aria-label={label} className={cn("inline-flex items-center gap-2 text-body text-fg-muted", className)}>
      {ring}
      <span className={showLabel ? undefined : "sr-only"}>{label}</span>
    </span>
  );
}
