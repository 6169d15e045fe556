// A dialog: a titled card over a dimmed window that holds the focus until it closes. Escape, a
// click outside and the close button close it, except while `dismissible` is false (a request in
// flight), when only the dialog's own buttons can end it.

import * as RadixDialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { cn } from "./cn";

const kWidths = { sm: "w-[min(400px,calc(100vw-48px))]", md: "w-[min(480px,calc(100vw-48px))]", lg: "w-[min(640px,calc(100vw-48px))]" } as const;

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** The dialog's buttons, the primary one last. */
  footer?: ReactNode;
  size?: keyof typeof kWidths;
  dismissible?: boolean;
  closeLabel?: string;
  /** Where the focus goes on opening; the first control of the body by default. */
  onOpenAutoFocus?: (event: Event) => void;
  className?: string;
  /** "alertdialog" for a confirmation that interrupts: deleting, publishing. */
  role?: "dialog" | "alertdialog";
}

export function Dialog({ open, onOpenChange, title, description, children, footer, size = "md", dismissible = true, closeLabel = "Close", onOpenAutoFocus, className, role = "dialog" }: DialogProps) {
  // Opened by a control outside (the modal registry, a menu), so the focus goes back to whatever
  // held it when the dialog opened.
  const returnTo = useRef<HTMLElement | null>(null);
  const hold = (e: Event) => {
    if (!dismissible) e.preventDefault();
  };
  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => (o || dismissible) && onOpenChange(o)}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-scrim" />
        <RadixDialog.Content
          role={role}
          // Without a description the dialog is described by nothing, rather than by a missing id.
          {...(description ? {} : { "aria-describedby": undefined })}
          onEscapeKeyDown={hold}
          onPointerDownOutside={hold}
          onInteractOutside={hold}
          onOpenAutoFocus={(e) => {
            returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
            onOpenAutoFocus?.(e);
          }}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            if (returnTo.current?.isConnected) returnTo.current.focus();
            returnTo.current = null;
          }}
          className={cn(
            "fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-80px)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-card border border-line bg-surface-overlay text-fg shadow-overlay",
            kWidths[size],
            className,
          )}
        >
          <div className="min-h-0 overflow-y-auto px-6 pt-5 pb-6">
            <RadixDialog.Title className="pr-8 text-title font-semibold text-fg">{title}</RadixDialog.Title>
            {description ? <RadixDialog.Description className="mt-1 text-body text-fg-muted">{description}</RadixDialog.Description> : null}
            {children ? <div className="mt-5">{children}</div> : null}
          </div>
          {footer ? <div className="flex shrink-0 justify-end gap-2 border-t border-line px-6 py-4">{footer}</div> : null}
          {/* Last in the focus order, so opening focuses the body's first control. */}
          <RadixDialog.Close
            aria-label={closeLabel}
            disabled={!dismissible}
            className="absolute top-4 right-4 inline-grid size-7 place-items-center rounded-control text-fg-muted transition-colors enabled:hover:bg-surface-hover enabled:hover:text-fg disabled:opacity-50"
          >
            <X aria-hidden size={16} />
          </RadixDialog.Close>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
