// The faces the windows draw text in, loaded as each window starts. A face fetched only when its
// first text appears swaps in under text already drawn: the transparent windows then redraw, and
// report a new drawn region, at a moment of their own (a menu opening, a notification).

const kSans = ["400", "500", "600", "700", "800"].map((weight) => `${weight} 16px "DM Sans"`);
const kSerif = ["400", "700"].map((weight) => `${weight} 16px "Old Standard TT"`);

export function preloadFaces(withSerif: boolean): void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (!fonts) return;
  for (const face of withSerif ? [...kSans, ...kSerif] : kSans) void fonts.load(face).catch(() => undefined);
}
