// The confirmations of the notes pages: publish, unpublish, delete and leave.

export function ConfirmDialog(props: {
  open: boolean;
  title: string;
  text: string;
  confirmLabel: string;
  pending?: boolean;
  onConfirm(): void;
  onCancel(): void;
}) {
  if (!props.open) return null;
  return (
    <div
      role="alertdialog"
      aria-modal="true"
      aria-label={props.title}
      className="dialog"
      onKeyDown={(e) => e.key === "Escape" && !props.pending && props.onCancel()}
    >
      <h2>{props.title}</h2>
      <p>{props.text}</p>
      <button type="button" onClick={props.onCancel} disabled={props.pending}>
        Cancel
      </button>
      <button type="button" onClick={props.onConfirm} disabled={props.pending} autoFocus>
        {props.confirmLabel}
      </button>
    </div>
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
