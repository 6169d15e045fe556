// A switch for a setting that takes effect at once. Space or Enter toggles it. It has no label of
// its own: name it with aria-label, or with aria-labelledby pointing at the row's title.

import * as RadixSwitch from "@radix-ui/react-switch";
import { cn } from "./cn";

type Named = { "aria-label": string; "aria-labelledby"?: string } | { "aria-label"?: string; "aria-labelledby": string };

export type SwitchProps = Omit<RadixSwitch.SwitchProps, "children" | "asChild"> & Named;

export function Switch({ className, ...rest }: SwitchProps) {
  return (
    <RadixSwitch.Root
      className={cn(
        "relative inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full border border-line-strong bg-surface-sunken transition-colors enabled:hover:border-fg-faint data-[state=checked]:border-accent data-[state=checked]:bg-accent enabled:data-[state=checked]:hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...rest}
    >
      <RadixSwitch.Thumb className="block size-3.5 translate-x-0.5 rounded-full bg-fg-muted transition-transform data-[state=checked]:translate-x-[17px] data-[state=checked]:bg-fg-on-accent" />
    </RadixSwitch.Root>
  );
}
