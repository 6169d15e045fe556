// Choice cards: one of a few options, each a card with a title and a line of description; the
// chosen one is marked with the accent and a tick. The group is a radio group named by its label.

import { Check } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

export function ChoiceCards({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div role="radiogroup" aria-label={label} className={cn("grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-2", className)}>
      {children}
    </div>
  );
}

export interface ChoiceCardProps {
  title: ReactNode;
  description?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

export function ChoiceCard({ title, description, checked, disabled, onSelect }: ChoiceCardProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={checked}
      disabled={disabled}
      onClick={onSelect}
      className="relative flex flex-col gap-0.5 rounded-control border border-line-strong bg-surface-sunken px-3 py-2.5 pr-8 text-left transition-colors enabled:hover:bg-surface-hover enabled:active:bg-surface-active disabled:cursor-not-allowed disabled:opacity-50 aria-checked:border-accent aria-checked:bg-surface-selected"
    >
      <span className="text-body font-medium text-fg">{title}</span>
      {description ? <span className="text-small text-fg-muted">{description}</span> : null}
      {checked ? <Check aria-hidden size={16} className="absolute top-2.5 right-2.5 text-accent" /> : null}
    </button>
  );
}
