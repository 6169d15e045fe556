// A checkbox: the browser's own control (Space toggles it, a form reads it), drawn in the palette,
// with its label and an optional hint beside it. `indeterminate` shows a partial selection.

import { Check, Minus } from "lucide-react";
import { useEffect, useId, useRef, type ComponentProps, type ReactNode } from "react";
import { cn } from "./cn";

export interface CheckboxProps extends Omit<ComponentProps<"input">, "type" | "children"> {
  label: ReactNode;
  hideLabel?: boolean;
  hint?: ReactNode;
  indeterminate?: boolean;
}

export function Checkbox({ label, hideLabel, hint, indeterminate = false, id, className, disabled, ...rest }: CheckboxProps) {
  const own = useId();
  const control = id ?? own;
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <div className={cn("inline-flex items-start gap-2.5", disabled && "opacity-50", className)}>
      <span className="relative mt-0.5 grid size-4 shrink-0 place-items-center">
        <input
          ref={ref}
          id={control}
          type="checkbox"
          disabled={disabled}
          aria-describedby={hint ? `${control}-hint` : undefined}
          className="peer size-4 cursor-pointer appearance-none rounded-sm border border-line-strong bg-surface-sunken transition-colors enabled:hover:border-fg-faint checked:border-accent checked:bg-accent indeterminate:border-accent indeterminate:bg-accent disabled:cursor-not-allowed"
          {...rest}
        />
        <Check aria-hidden strokeWidth={3} className="pointer-events-none absolute size-3 text-fg-on-accent opacity-0 peer-checked:opacity-100 peer-indeterminate:opacity-0" />
        <Minus aria-hidden strokeWidth={3} className="pointer-events-none absolute size-3 text-fg-on-accent opacity-0 peer-indeterminate:opacity-100" />
      </span>
      <span className={hideLabel ? "sr-only" : "flex flex-col gap-0.5"}>
        <label htmlFor={control} className={cn("text-body text-fg", !disabled && "cursor-pointer")}>
          {label}
        </label>
        {hint ? (
          <span id={`${control}-hint`} className="text-small text-fg-muted">
            {hint}
          </span>
        ) : null}
      </span>
    </div>
  );
}
