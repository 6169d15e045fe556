// Class names for the shelf: conditional parts joined, a later utility winning over an earlier one
// of the same kind. The merger is told the token names of tokens.css, or it would take a size such
// as text-body for a colour and drop it beside text-fg.

import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ["caption", "small", "body", "lead", "title", "heading", "display"],
      spacing: ["gutter", "titlebar", "dock"],
      container: ["readable", "wide"],
      radius: ["control", "card", "menu", "item"],
      shadow: ["raised", "overlay"],
      ease: ["standard"],
    },
  },
});

export function cn(...parts: ClassValue[]): string {
  return merge(clsx(parts));
}
