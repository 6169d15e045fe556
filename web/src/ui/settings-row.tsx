// A settings row: the setting's title with its description under it on the left, its control on the
// right. The control takes its name and description from the row through the ids it is handed.
// Rows stack inside a flush card, a line between each.

import { useId, type ReactNode } from "react";
import { cn } from "./cn";

export interface SettingsRowIds {
  labelId: string;
  descriptionId?: string;
}

export interface SettingsRowProps {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode | ((ids: SettingsRowIds) => ReactNode);
  /** Shown under the row's text, across its width: a status, a warning, a nested form. */
  children?: ReactNode;
  className?: string;
}

export function SettingsRow({ title, description, control, children, className }: SettingsRowProps) {
  const base = useId();
  const ids: SettingsRowIds = { labelId: `${base}-title`, descriptionId: description ? `${base}-description` : undefined };
  return (
    <div className={cn("border-t border-line px-5 py-3.5 first:border-t-0", className)}>
      <div className="flex items-center gap-6">
        <div className="min-w-0 flex-1">
          <div id={ids.labelId} className="text-body font-medium text-fg">
            {title}
          </div>
          {description ? (
            <p id={ids.descriptionId} className="mt-0.5 text-small text-fg-muted">
              {description}
            </p>
          ) : null}
        </div>
        {control ? <div className="flex shrink-0 items-center gap-2">{typeof control === "function" ? control(ids) : control}</div> : null}
      </div>
      {children ? <div className="mt-3">{children}</div> : null}
    </div>
  );
}
