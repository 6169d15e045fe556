// Buttons: one shape, four emphases. A primary button is the one thing the screen is for; secondary
// buttons sit beside it; ghost buttons are quiet actions in toolbars and rows; danger buttons remove
// or end something. An icon button carries its name for assistive technology and as its tooltip.

import type { ComponentProps, ReactNode } from "react";
import { cn } from "./cn";
import { Spinner } from "./spinner";
import { Tooltip } from "./tooltip";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

const kBase =
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-control border font-medium select-none transition-colors disabled:cursor-not-allowed disabled:opacity-50 [&_svg]:shrink-0";

const kVariants: Record<ButtonVariant, string> = {
  primary: "border-transparent bg-accent text-fg-on-accent enabled:hover:bg-accent-hover enabled:active:bg-accent-active",
  secondary: "border-line-strong bg-surface-raised text-fg enabled:hover:bg-surface-hover enabled:active:bg-surface-active",
  ghost: "border-transparent bg-transparent text-fg enabled:hover:bg-surface-hover enabled:active:bg-surface-active",
  danger: "border-transparent bg-danger text-fg-on-accent enabled:hover:bg-danger-hover enabled:active:bg-danger-active",
};

const kSizes: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 text-small",
  md: "h-8 px-3.5 text-body",
  lg: "h-10 px-5 text-lead",
};

const kIconSizes: Record<ButtonSize, string> = { sm: "size-7", md: "size-8", lg: "size-10" };

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Disabled, marked busy, with a spinner in front of the text. */
  busy?: boolean;
}

export function Button({ variant = "secondary", size = "md", busy = false, disabled, type = "button", className, children, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cn(kBase, kVariants[variant], kSizes[size], className)}
      {...rest}
    >
      {busy ? <Spinner size="sm" decorative /> : null}
      {children}
    </button>
  );
}

export interface IconButtonProps extends Omit<ComponentProps<"button">, "children" | "aria-label"> {
  /** The button's name: read out, and shown as its tooltip. */
  label: string;
  icon: ReactNode;
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Off where the name already shows beside the button. */
  tooltip?: boolean;
}

export function IconButton({ label, icon, variant = "ghost", size = "md", tooltip = true, type = "button", className, ...rest }: IconButtonProps) {
  const button = (
    <button type={type} aria-label={label} className={cn(kBase, kVariants[variant], kIconSizes[size], "px-0", className)} {...rest}>
      {icon}
    </button>
  );
  return tooltip ? <Tooltip content={label}>{button}</Tooltip> : button;
}
