// The confirmations of the notes pages: publish, unpublish, delete and leave.

import { useRef } from "react";
import { Button } from "../../ui/button";
import { Dialog } from "../../ui/dialog";

export function ConfirmDialog(props: {
  open: boolean;
  title: string;
  text: string;
  confirmLabel: string;
  pending?: boolean;
  onConfirm(): void;
  onCancel(): void;
}) {
  const confirm = useRef<HTMLButtonElement>(null);
  // Removing something is confirmed in red; publishing and the rest in the accent.
  const danger = /^(Delete|Remove)/.test(props.confirmLabel);
  return (
    <Dialog
      open={props.open}
      onOpenChange={(open) => !open && props.onCancel()}
      role="alertdialog"
      size="sm"
      title={props.title}
      description={props.text || undefined}
      dismissible={!props.pending}
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        confirm.current?.focus();
      }}
      footer={
        <>
          <Button onClick={props.onCancel} disabled={props.pending}>
            Cancel
          </Button>
          <Button ref={confirm} variant={danger ? "danger" : "primary"} onClick={props.onConfirm} disabled={props.pending}>
            {props.confirmLabel}
          </Button>
        </>
      }
    />
  );
}

interface Confirmation {
  open: boolean;
  pending?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export const PublishConfirmation = (p: Confirmation) => (
  <ConfirmDialog
    {...p}
    title="Publish note"
    text="Anyone with the public link will be able to view this note on the web. The page is read-only, and search engines are blocked by default. Some embedded content may be omitted from the public view."
    confirmLabel="Publish"
  />
);

export const UnpublishConfirmation = (p: Confirmation) => (
  <ConfirmDialog {...p} title="Unpublish note" text="The public link will stop working. Teammates can still access this note." confirmLabel="Unpublish" />
);
