// A list's search box: the magnifier inside its left edge, turned into a spinner named "Searching"
// while a search runs.

import { Search } from "lucide-react";
import type { Ref } from "react";
import { Spinner } from "./spinner";

export interface SearchFieldProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  searching?: boolean;
  ref?: Ref<HTMLInputElement>;
}

export function SearchField({ label, placeholder, value, onChange, searching = false, ref }: SearchFieldProps) {
  return (
    <>
      <span className="pointer-events-none absolute top-1/2 left-2.5 inline-flex -translate-y-1/2 text-fg-muted">
        {searching ? (
          <Spinner size="sm" label="Searching" />
        ) : (
          <Search aria-hidden size={16} />
        )}
      </span>
      <input
        ref={ref}
        type="search"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="h-8 w-full rounded-control border border-line-strong bg-surface-sunken pr-2.5 pl-8 text-body text-fg transition-colors hover:border-fg-faint focus-visible:border-accent"
      />
    </>
  );
}
