// The dropdown's panel and item drawn for menus that place and key themselves (a row's menu kept
// over a virtual list, a page's actions menu with switches): the same chrome as `Dropdown`.

export const kMenuPanel = "z-50 flex min-w-48 flex-col rounded-menu border border-line bg-surface-overlay p-1 text-fg shadow-overlay";

export const kMenuItem =
  "flex h-8 w-full shrink-0 cursor-default items-center gap-2.5 rounded-item px-2 text-left text-body text-fg outline-none select-none enabled:hover:bg-surface-hover focus-visible:bg-surface-hover focus-visible:outline-none disabled:opacity-50 aria-checked:font-medium data-[highlighted]:bg-surface-hover data-[disabled]:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0";

export const kMenuSeparator = "-mx-1 my-1 h-px shrink-0 bg-line";
