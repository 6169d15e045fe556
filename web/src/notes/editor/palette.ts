// The colour palettes of the slash menu, the toolbar and the block menu, and the last colour used.

import type { PlateEditor } from "platejs/react";
import { endOf, startOf } from "./commands";

export interface PaletteColor {
  label: string;
  value: string;
}

const kNames: Array<[string, string]> = [
  ["Gray", "rgb(120, 119, 116)"],
  ["Brown", "rgb(159, 107, 83)"],
  ["Orange", "rgb(217, 115, 13)"],
  ["Yellow", "rgb(203, 145, 47)"],
  ["Green", "rgb(68, 131, 97)"],
  ["Blue", "rgb(51, 126, 169)"],
  ["Purple", "rgb(144, 101, 176)"],
  ["Pink", "rgb(193, 76, 138)"],
  ["Red", "rgb(212, 76, 71)"],
];
const kBackgroundValues = ["rgb(241, 241, 239)", "rgb(244, 238, 238)", "rgb(251, 236, 221)", "rgb(251, 243, 219)", "rgb(237, 243, 236)", "rgb(231, 243, 248)", "rgb(244, 240, 247)", "rgb(249, 238, 243)", "rgb(253, 235, 236)"];

export const kTextColors: PaletteColor[] = [{ label: "Default", value: "inherit" }, ...kNames.map(([label, value]) => ({ label, value }))];
export const kBackgroundColors: PaletteColor[] = [
  { label: "Default background", value: "transparent" },
  ...kNames.map(([label], i) => ({ label: `${label} background`, value: kBackgroundValues[i] })),
];

export const kLastUsedColorKey = "zarn-last-used-color";
export type ColorMark = "color" | "backgroundColor";

export function readLastUsedColor(storage: Storage): { key: ColorMark; label: string; value: string } | null {
  const raw = storage.getItem(kLastUsedColorKey);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as { key?: unknown; label?: unknown; value?: unknown };
    if ((v.key === "color" || v.key === "backgroundColor") && typeof v.label === "string" && typeof v.value === "string") return { key: v.key, label: v.label, value: v.value };
  } catch {
    // Removed below.
  }
  storage.removeItem(kLastUsedColorKey);
  return null;
}

/** Colours the selection, or the whole block that holds the caret. */
export function applyColor(editor: PlateEditor, key: ColorMark, color: PaletteColor, storage: Storage = localStorage): void {
  if (editor.api.isCollapsed() && editor.selection) {
    const index = editor.selection.anchor.path[0];
    editor.tf.select({ anchor: startOf(editor, [index]), focus: endOf(editor, [index]) });
  }
  const clear = color.value === "inherit" || color.value === "transparent";
  if (clear) editor.tf.removeMark(key);
  else editor.tf.addMark(key, color.value);
  storage.setItem(kLastUsedColorKey, JSON.stringify({ key, label: color.label, value: color.value }));
}
