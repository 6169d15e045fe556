// Key caps: a shortcut drawn as the keys to press, one cap per key; read out as "Ctrl+Space".

import { Fragment } from "react";
import { cn } from "./cn";

export function KeyCaps({ keys, className }: { keys: readonly string[]; className?: string }) {
  return (
    <kbd className={cn("inline-flex items-center gap-1 font-sans", className)}>
      {keys.map((k, i) => (
        <Fragment key={`${i}-${k}`}>
          {i > 0 ? <span className="sr-only">+</span> : null}
          <kbd className="inline-grid h-6 min-w-6 place-items-center rounded-item border border-b-2 border-line-strong bg-surface-raised px-1.5 font-sans text-caption font-medium text-fg">
            {k}
          </kbd>
        </Fragment>
      ))}
    </kbd>
  );
}
