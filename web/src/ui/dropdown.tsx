// A dropdown menu: a button that opens a list of actions. Enter, Space or Down opens it, the arrows
// move, Enter picks and Escape closes and returns the focus to the button.

import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import type { ReactElement, ReactNode } from "react";
import { cn } from "./cn";
import { KeyCaps } from "./key-caps";

export interface DropdownProps {
  /** One element that takes a ref: the button that opens the menu. */
  trigger: ReactElement;
  children: ReactNode;
  align?: "start" | "center" | "end";
  side?: "top" | "right" | "bottom" | "left";
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  className?: string;
}

export function Dropdown({ trigger, children, align = "end", side = "bottom", open, onOpenChange, className }: DropdownProps) {
  return (
    <RadixMenu.Root open={open} onOpenChange={onOpenChange}>
      <RadixMenu.Trigger asChild>{trigger}</RadixMenu.Trigger>
      <RadixMenu.Portal>
        <RadixMenu.Content
          align={align}
          side={side}
          sideOffset={4}
          collisionPadding={8}
          className={cn("z-50 min-w-48 rounded-menu border border-line bg-surface-overlay p-1 text-fg shadow-overlay", className)}
        >
          {children}
        </RadixMenu.Content>
      </RadixMenu.Portal>
    </RadixMenu.Root>
  );
}

export interface DropdownItemProps {
  children: ReactNode;
  onSelect?: (event: Event) => void;
  icon?: ReactNode;
  shortcut?: readonly string[];
  tone?: "default" | "danger";
  disabled?: boolean;
}

export function DropdownItem({ children, onSelect, icon, shortcut, tone = "default", disabled }: DropdownItemProps) {
  return (
    <RadixMenu.Item
      onSelect={onSelect}
      disabled={disabled}
      className={cn(
        "flex h-8 cursor-default items-center gap-2.5 rounded-item px-2 text-body outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-surface-hover [&_svg]:size-4 [&_svg]:shrink-0",
        tone === "danger" ? "text-danger" : "text-fg",
      )}
    >
      {icon ? <span className={cn("inline-flex", tone === "danger" ? "text-danger" : "text-fg-muted")}>{icon}</span> : null}
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {shortcut ? <KeyCaps keys={shortcut} className="ml-4" /> : null}
    </RadixMenu.Item>
  );
}

export function DropdownLabel({ children }: { children: ReactNode }) {
  return <RadixMenu.Label className="px-2 pt-1.5 pb-1 text-caption font-medium text-fg-faint">{children}</RadixMenu.Label>;
}

export function DropdownSeparator() {
  return <RadixMenu.Separator className="-mx-1 my-1 h-px bg-line" />;
}
