// A select: a trigger showing the chosen option and a list that opens below it. Enter, Space or the
// arrow keys open it, the arrows move, typing jumps to an option, Enter picks and Escape closes.
// Option values are non-empty strings (the empty one is how the list says "nothing chosen").

import * as RadixSelect from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface SelectOption {
  value: string;
  label: ReactNode;
  /** What typing matches, where the label is not plain text. */
  textValue?: string;
  disabled?: boolean;
}

type Named = { "aria-label": string; "aria-labelledby"?: string } | { "aria-label"?: string; "aria-labelledby": string };

export type SelectProps = {
  options: readonly SelectOption[];
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  placeholder?: ReactNode;
  disabled?: boolean;
  invalid?: boolean;
  name?: string;
  id?: string;
  "aria-describedby"?: string;
  className?: string;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
} & Named;

export function Select({ options, placeholder, invalid, className, id, "aria-label": label, "aria-labelledby": labelledBy, "aria-describedby": describedBy, ...root }: SelectProps) {
  return (
    <RadixSelect.Root {...root}>
      <RadixSelect.Trigger
        id={id}
        aria-label={label}
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        aria-invalid={invalid || undefined}
        className={cn(
          "inline-flex h-8 min-w-40 items-center justify-between gap-2 rounded-control border border-line-strong bg-surface-sunken pr-2 pl-2.5 text-left text-body text-fg transition-colors enabled:hover:bg-surface-hover data-[placeholder]:text-fg-faint disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-danger",
          className,
        )}
      >
        <span className="min-w-0 truncate">
          <RadixSelect.Value placeholder={placeholder} />
        </span>
        <RadixSelect.Icon className="shrink-0 text-fg-muted">
          <ChevronDown aria-hidden size={16} />
        </RadixSelect.Icon>
      </RadixSelect.Trigger>
      <RadixSelect.Portal>
        <RadixSelect.Content
          position="popper"
          sideOffset={4}
          collisionPadding={8}
          className="z-50 max-h-(--radix-select-content-available-height) min-w-(--radix-select-trigger-width) overflow-hidden rounded-menu border border-line bg-surface-overlay p-1 shadow-overlay"
        >
          <RadixSelect.Viewport>
            {options.map((o) => (
              <RadixSelect.Item
                key={o.value}
                value={o.value}
                disabled={o.disabled}
                textValue={o.textValue}
                className="relative flex h-8 cursor-default items-center rounded-item pr-3 pl-8 text-body text-fg outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-surface-hover data-[state=checked]:font-medium"
              >
                <RadixSelect.ItemIndicator className="absolute left-2 inline-flex text-accent">
                  <Check aria-hidden size={16} />
                </RadixSelect.ItemIndicator>
                <RadixSelect.ItemText>{o.label}</RadixSelect.ItemText>
              </RadixSelect.Item>
            ))}
          </RadixSelect.Viewport>
        </RadixSelect.Content>
      </RadixSelect.Portal>
    </RadixSelect.Root>
  );
}
