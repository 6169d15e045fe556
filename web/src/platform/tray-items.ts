// The tray menu's items in a window's own menu, where no tray icon is shown: a desktop with no
// tray host (stock GNOME) would otherwise leave no way to quit. The shell lists them only while
// no tray shows, so a desktop with a tray keeps its windows' menus as they are.

import { useCallback, useEffect, useState } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import type { TrayItem } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";

export type { TrayItem };

const kLog = "tray-items";

/**
 * The tray's items a window's menu offers, asked as the window starts, so the menu opens whole the
 * first time, and again each time `open` changes (a tray host can come or go while the
 * application runs), less the ids in `without` (what the window's menu offers already, or what
 * does nothing there); `activate` runs one as the tray's click does.
 */
export function useTrayItems(open: boolean, without: readonly string[] = []): { items: TrayItem[]; activate(id: string): void } {
  const [items, setItems] = useState<TrayItem[]>([]);
  const skipped = without.join("\n");
  useEffect(() => {
    let live = true;
    const left = new Set(skipped.split("\n"));
    nativeCommands
      .getTrayItemsForWindows()
      .then((listed) => {
        if (live) setItems(Array.isArray(listed) ? listed.filter((i) => !left.has(i.id)) : []);
      })
      .catch((e: unknown) => logger.warn(kLog, "Failed to read the tray's items", e));
    return () => {
      live = false;
    };
  }, [open, skipped]);
  const activate = useCallback((id: string) => {
    nativeCommands.activateTrayItem(id).catch((e: unknown) => logger.warn(kLog, `Tray item ${id} failed`, e));
  }, []);
  return { items, activate };
}
