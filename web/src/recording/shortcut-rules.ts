// The recording shortcut's rules: modifier sets, the keys a global shortcut may use, and how key
// caps are written. Caps use the Linux names: the event tap maps option to Alt and command to Super.

import type { ModifierKey } from "../bindings/types.generated";

const kAllFour: ModifierKey[] = ["control", "option", "command", "shift"];

/** Duplicates dropped; hyper, or all four plain modifiers and nothing else, become [hyper]. */
export function normaliseModifiers(pressed: readonly ModifierKey[]): ModifierKey[] {
  const unique = [...new Set(pressed)];
  if (unique.includes("hyper")) return ["hyper"];
  if (unique.length === 4 && kAllFour.every((m) => unique.includes(m))) return ["hyper"];
  return unique;
}

export function isAcceptableShortcut(modifiers: readonly ModifierKey[]): boolean {
  return modifiers.some((m) => m === "control" || m === "command" || m === "hyper");
}

const kNamedKeys: Record<string, string> = {
  ArrowDown: "ArrowDown",
  ArrowLeft: "ArrowLeft",
  ArrowRight: "ArrowRight",
  ArrowUp: "ArrowUp",
  Backquote: "`",
  Backslash: "\\",
  Backspace: "Backspace",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Delete: "Delete",
  Enter: "Enter",
  Equal: "=",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Semicolon: ";",
  Slash: "/",
  Space: " ",
  Tab: "Tab",
};

/** The shortcut key of a physical key code, or null when global shortcuts cannot use it. */
export function shortcutKey(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return `f${m[1]}`;
  return kNamedKeys[code] ?? null;
}

/** The modifier a key event names, if it is one. */
export function modifierOf(key: string): ModifierKey | null {
  switch (key) {
    case "Control":
      return "control";
    case "Alt":
      return "option";
    case "Meta":
    case "OS":
    case "Super":
      return "command";
    case "Shift":
      return "shift";
    case "Hyper":
      return "hyper";
    default:
      return null;
  }
}

export const kModifierCaps: Record<ModifierKey, string> = {
  control: "Ctrl",
  option: "Alt",
  command: "Super",
  shift: "Shift",
  hyper: "Hyper",
};

const kKeyCaps: Record<string, string> = {
  " ": "Space",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  Backspace: "⌫",
  Delete: "⌦",
  Enter: "↵",
  Escape: "⎋",
  Tab: "⇥",
};

export function keyCap(key: string): string {
  return kKeyCaps[key] ?? key.toUpperCase();
}

/** The caps of a shortcut: normalised modifiers, then the key. */
export function shortcutCaps(s: { modifiers: readonly ModifierKey[]; key?: string | null }): string[] {
  const caps = normaliseModifiers(s.modifiers).map((m) => kModifierCaps[m]);
  if (s.key) caps.push(keyCap(s.key));
  return caps;
}

/** The microphone meter: the lit bars of 12 for a smoothed level. */
export function litBars(level: number, bars = 12): number {
  return Math.round(Math.min(1, Math.sqrt(4 * Math.max(0, level))) * bars);
}

export function smoothLevel(previous: number, level: number): number {
  return Math.min(1, Math.max(0, previous * 0.6 + level * 0.4));
}
