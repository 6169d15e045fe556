// The look's tokens: every pair of text and surface the shelf draws passes its contrast, computed
// from tokens.css as WCAG defines it, and the palette is the floating windows' own.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const src = resolve(import.meta.dirname, "../../src");
const css = readFileSync(resolve(src, "ui/tokens.css"), "utf8");

function colours(text: string): Map<string, string> {
  return new Map([...text.matchAll(/(--[\w-]+):\s*(#[0-9a-f]{3,6})\s*;/gi)].map((m) => [m[1], m[2].toLowerCase()]));
}
const tokens = colours(css);

function colour(name: string): string {
  const hex = tokens.get(`--color-${name}`);
  if (!hex) throw new Error(`tokens.css has no --color-${name}`);
  return hex;
}

function luminance(hex: string): number {
  const channels = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const [r, g, b] = channels.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const kSurfaces = ["canvas", "surface-sunken", "surface-raised", "surface-overlay", "surface-hover", "surface-active", "surface-selected"];
const kControlSurfaces = ["canvas", "surface-sunken", "surface-raised", "surface-overlay", "surface-hover", "surface-selected"];
const kStates = ["accent", "info", "success", "warning", "danger"];

// [foreground, background, least ratio]
const kPairs: [string, string, number][] = [
  ...kSurfaces.flatMap((s) => ["fg", "fg-muted"].map((t): [string, string, number] => [t, s, 4.5])),
  ...kSurfaces.filter((s) => s !== "surface-active").map((s): [string, string, number] => ["fg-faint", s, 4.5]),
  ...kStates.flatMap((c) => ["canvas", "surface-raised", "surface-overlay", "surface-hover"].map((s): [string, string, number] => [c, s, 4.5])),
  ...["info", "success", "warning", "danger"].map((c): [string, string, number] => [c, `${c}-tint`, 4.5]),
  ["accent", "surface-selected", 4.5],
  ...["accent", "accent-hover", "accent-active", "danger", "danger-hover", "danger-active"].map((s): [string, string, number] => ["fg-on-accent", s, 4.5]),
  ["fg", "recording", 4.5],
  ...kControlSurfaces.map((s): [string, string, number] => ["line-strong", s, 3]),
  ...["canvas", "surface-raised", "surface-overlay"].map((s): [string, string, number] => ["focus", s, 3]),
];

describe("the tokens' contrast", () => {
  it.each(kPairs)("%s on %s is at least %d:1", (fg, bg, least) => {
    expect(contrast(colour(fg), colour(bg))).toBeGreaterThanOrEqual(least);
  });

  it("is computed as WCAG defines it", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#000000", "#181b18")).toBeCloseTo(1.21, 2);
    expect(contrast("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });
});

describe("the palette", () => {
  it("is the floating windows' palette", () => {
    const floating = colours(readFileSync(resolve(src, "floating/floating.css"), "utf8"));
    const pairs = { pearl: "--zarn-pearl", charcoal: "--zarn-charcoal", marigold: "--floating-primary", "amber-bark": "--floating-recording", sageglass: "--floating-secondary", lichen: "--floating-edit" };
    for (const [token, variable] of Object.entries(pairs)) expect(colour(token), token).toBe(floating.get(variable));
    expect(colour("canvas")).toBe(colour("charcoal"));
    expect(colour("fg")).toBe(colour("pearl"));
  });
});
