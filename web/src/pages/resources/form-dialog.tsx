// The frame of the word and snippet dialogs: title, description, fields, "Cancel" and submit.
// While submitting the fields are disabled and the dialog cannot be dismissed.

import type { FormEvent, ReactNode } from "react";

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
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!props.submitting) props.onSubmit();
  };
  return (
    <div role="dialog" aria-modal="true" className="dialog" onKeyDown={(e) => e.key === "Escape" && !props.submitting && props.onCancel()}>
      <form onSubmit={submit}>
        <h2>{props.title}</h2>
        <p>{props.description}</p>
        <fieldset disabled={props.submitting}>{props.children}</fieldset>
        {props.error ? <p role="alert">{props.error}</p> : null}
        <button type="button" onClick={props.onCancel} disabled={props.submitting}>
          Cancel
        </button>
        <button type="submit" disabled={props.submitting}>
          {props.submitLabel ?? "Save"}
        </button>
      </form>
    </div>
  );
}

export function Toggle(props: { label: string; hint?: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="toggle">
      <input type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <span>{props.label}</span>
      {props.hint ? <small>{props.hint}</small> : null}
    </label>
  );
}
