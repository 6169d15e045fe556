// An alert dialog: a question that must be answered before anything else, with "Cancel" and the
// action it confirms. It opens with the focus on "Cancel", so Enter never removes something by
// accident; Escape cancels, except while `pending` (the action in flight).

import * as RadixDialog from "@radix-ui/react-dialog";
import { useRef, type ReactNode } from "react";
import { Button } from "./button";

export interface AlertDialogProps {
  open: boolean;
  title: ReactNode;
  description: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: "danger" | "primary";
  pending?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export function AlertDialog({ open, title, description, confirmLabel, cancelLabel = "Cancel", tone = "danger", pending = false, onConfirm, onCancel }: AlertDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const hold = (e: Event) => {
    if (pending) e.preventDefault();
  };
  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => !o && !pending && onCancel()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-scrim" />
        <RadixDialog.Content
          role="alertdialog"
          onEscapeKeyDown={hold}
          onPointerDownOutside={(e) => e.preventDefault()}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            cancel.current?.focus();
          }}
          className="fixed top-1/2 left-1/2 z-50 w-[min(400px,calc(100vw-48px))] -translate-x-1/2 -translate-y-1/2 rounded-card border border-line bg-surface-overlay px-6 pt-5 pb-5 text-fg shadow-overlay"
        >
          <RadixDialog.Title className="text-title font-semibold text-fg">{title}</RadixDialog.Title>
          <RadixDialog.Description className="mt-2 text-body text-fg-muted">{description}</RadixDialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <Button ref={cancel} onClick={onCancel} disabled={pending}>
              {cancelLabel}
            </Button>
            <Button variant={tone} onClick={onConfirm} busy={pending}>
              {confirmLabel}
            </Button>
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
