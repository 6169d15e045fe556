// Text fields and text areas, each with its label above, an optional hint and an error below. The
// error replaces the hint, marks the control invalid and is part of its description.

import { useId, type ComponentProps, type ReactNode } from "react";
import { cn } from "./cn";

interface FieldFrame {
  label: ReactNode;
  /** Kept for assistive technology only, where the label shows elsewhere on screen. */
  hideLabel?: boolean;
  hint?: ReactNode;
  error?: ReactNode;
}

const kControl =
  "w-full rounded-control border border-line-strong bg-surface-sunken px-2.5 text-body text-fg transition-colors enabled:hover:border-fg-faint focus-visible:border-accent disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-danger";

function useFieldIds(id: string | undefined, hint: ReactNode, error: ReactNode) {
  const own = useId();
  const control = id ?? own;
  const noteId = error || hint ? `${control}-note` : undefined;
  return { control, noteId };
}

function Frame({ label, hideLabel, hint, error, controlId, noteId, className, children }: FieldFrame & { controlId: string; noteId?: string; className?: string; children: ReactNode }) {
  return (
    <div className={cn("flex flex-col gap-1.5", className)}>
      <label htmlFor={controlId} className={hideLabel ? "sr-only" : "text-small font-medium text-fg"}>
        {label}
      </label>
      {children}
      {error ? (
        <p id={noteId} className="text-caption text-danger">
          {error}
        </p>
      ) : hint ? (
        <p id={noteId} className="text-caption text-fg-muted">
          {hint}
        </p>
      ) : null}
    </div>
  );
}

export type TextFieldProps = FieldFrame & Omit<ComponentProps<"input">, "children"> & { fieldClassName?: string };

export function TextField({ label, hideLabel, hint, error, id, className, fieldClassName, type = "text", ...rest }: TextFieldProps) {
  const { control, noteId } = useFieldIds(id, hint, error);
  return (
    <Frame label={label} hideLabel={hideLabel} hint={hint} error={error} controlId={control} noteId={noteId} className={className}>
      <input
        id={control}
        type={type}
        aria-invalid={error ? true : undefined}
        aria-describedby={noteId}
        className={cn(kControl, "h-8", fieldClassName)}
        {...rest}
      />
    </Frame>
  );
}

export type TextAreaProps = FieldFrame & Omit<ComponentProps<"textarea">, "children"> & { fieldClassName?: string };

export function TextArea({ label, hideLabel, hint, error, id, className, fieldClassName, rows = 4, ...rest }: TextAreaProps) {
  const { control, noteId } = useFieldIds(id, hint, error);
  return (
    <Frame label={label} hideLabel={hideLabel} hint={hint} error={error} controlId={control} noteId={noteId} className={className}>
      <textarea
        id={control}
        rows={rows}
        aria-invalid={error ? true : undefined}
        aria-describedby={noteId}
        className={cn(kControl, "min-h-16 resize-y py-2", fieldClassName)}
        {...rest}
      />
    </Frame>
  );
}
