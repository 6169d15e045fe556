// The window's toasts in the shelf's palette: one card style, at most 360 px wide, bottom right.
// The application window's root mounts `<Toaster {...kToasterProps} />`.

import type { CSSProperties } from "react";
import type { ToasterProps } from "sonner";

// The toast library's own colour variables, pointed at the tokens.
const kPalette = {
  "--normal-bg": "var(--color-surface-overlay)",
  "--normal-border": "var(--color-line)",
  "--normal-text": "var(--color-fg)",
  "--border-radius": "var(--radius-card)",
  "--width": "360px",
  fontFamily: "var(--font-sans)",
} as CSSProperties;

export const kToasterProps = {
  position: "bottom-right",
  theme: "dark",
  gap: 8,
  offset: 16,
  style: kPalette,
  toastOptions: {
    classNames: {
      toast: "max-w-[360px] shadow-overlay! text-body!",
      title: "font-medium! text-fg!",
      description: "text-small! text-fg-muted!",
      success: "[&_[data-icon]]:text-success",
      error: "[&_[data-icon]]:text-danger",
      warning: "[&_[data-icon]]:text-warning",
      info: "[&_[data-icon]]:text-info",
      actionButton: "bg-accent! text-fg-on-accent! font-medium!",
      cancelButton: "bg-surface-active! text-fg!",
      closeButton: "bg-surface-overlay! text-fg-muted! border-line!",
    },
  },
} as const satisfies ToasterProps;
