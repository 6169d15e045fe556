// The dialect's named colours (the editor's palette) and a node's colour name.

import type { ElementNode } from "./nodes";

export const kTextColours: Record<string, string> = {
  gray: "rgb(123, 122, 116)",
  brown: "rgb(162, 110, 83)",
  orange: "rgb(215, 110, 30)",
  yellow: "rgb(205, 147, 47)",
  green: "rgb(39, 124, 112)",
  blue: "rgb(59, 109, 178)",
  purple: "rgb(122, 68, 178)",
  pink: "rgb(168, 62, 111)",
  red: "rgb(190, 55, 55)",
};

export const kBackgroundColours: Record<string, string> = {
  gray_bg: "rgb(241, 241, 239)",
  brown_bg: "rgb(235, 229, 220)",
  orange_bg: "rgb(254, 235, 200)",
  yellow_bg: "rgb(254, 249, 195)",
  green_bg: "rgb(204, 251, 241)",
  blue_bg: "rgb(219, 234, 254)",
  purple_bg: "rgb(243, 232, 255)",
  pink_bg: "rgb(252, 231, 243)",
  red_bg: "rgb(254, 226, 226)",
};

const squash = (value: string) => value.replace(/\s+/g, "").toLowerCase();

/** The colour name of a value that is a name or one of the palette's RGB values. */
export function colourNameOf(value: unknown): string | undefined {
  if (typeof value !== "string" || !value) return undefined;
  if (value in kTextColours || value in kBackgroundColours) return value;
  const wanted = squash(value);
  for (const list of [kTextColours, kBackgroundColours]) for (const [name, rgb] of Object.entries(list)) if (squash(rgb) === wanted) return name;
  return undefined;
}

/** A node's colour name: its own name, else its background's, else its text colour's. */
export function nodeColourName(value: object): string | undefined {
  const node = value as { notionColor?: unknown; backgroundColor?: unknown; color?: unknown };
  return colourNameOf(node.notionColor) ?? colourNameOf(node.backgroundColor) ?? colourNameOf(node.color);
}

export const isBackgroundName = (name: string) => name in kBackgroundColours;

/** The node with the colour name set: the name kept as such, and the RGB value as its colour. */
export function withColourName<T extends ElementNode>(node: T, name: string): T {
  const known = colourNameOf(name);
  if (!known) return node;
  if (isBackgroundName(known)) return { ...node, notionColor: known, backgroundColor: kBackgroundColours[known] };
  return { ...node, notionColor: known, color: kTextColours[known] };
}

/** The leaf marks that show a colour name. */
export function leafColour(name: string): { color?: string; backgroundColor?: string } {
  const known = colourNameOf(name);
  if (!known) return {};
  return isBackgroundName(known) ? { backgroundColor: kBackgroundColours[known] } : { color: kTextColours[known] };
}
