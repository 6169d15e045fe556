// The frame of the word and snippet dialogs: title, description, fields, "Cancel" and submit.
// While submitting the fields are disabled and the dialog cannot be dismissed.

import { useId, type FormEvent, type ReactNode } from "react";
import { Button } from "../../ui/button";
import { Dialog } from "../../ui/dialog";
import { Switch } from "../../ui/switch";

export function FormDialog(props: {
  title: string;
  description: string;
  submitLabel?: string;
  submitting: boolean;
  error: string | null;
  onSubmit(): void;
  onCancel(): void;
  children: ReactNode;
}) {
  const form = useId();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!props.submitting) props.onSubmit();
  };
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && props.onCancel()}
      title={props.title}
      description={props.description}
      dismissible={!props.submitting}
      footer={
        <>
          <Button onClick={props.onCancel} disabled={props.submitting}>
            Cancel
          </Button>
          <Button type="submit" form={form} variant="primary" busy={props.submitting}>
            {props.submitLabel ?? "Save"}
          </Button>
        </>
      }
    >
      <form id={form} onSubmit={submit} className="flex flex-col gap-4">
        <fieldset disabled={props.submitting} className="flex min-w-0 flex-col gap-4">
          {props.children}
        </fieldset>
        {props.error ? (
          <p role="alert" className="rounded-control bg-danger-tint px-3 py-2 text-small text-danger">
            {props.error}
          </p>
        ) : null}
      </form>
    </Dialog>
  );
}

export function Toggle(props: { label: string; hint?: string; checked: boolean; onChange(v: boolean): void }) {
  const id = useId();
  return (
    <div className="toggle flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <div id={`${id}-label`} className="text-body font-medium text-fg">
          {props.label}
        </div>
        {props.hint ? (
          <p id={`${id}-hint`} className="mt-0.5 text-small text-fg-muted">
            {props.hint}
          </p>
        ) : null}
      </div>
      <Switch
        aria-labelledby={`${id}-label`}
        aria-describedby={props.hint ? `${id}-hint` : undefined}
        checked={props.checked}
        onCheckedChange={props.onChange}
        className="mt-0.5"
      />
    </div>
  );
}
