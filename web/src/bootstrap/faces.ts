// The faces a window draws text in, loaded as it starts rather than when its first text of a weight
// appears, so they do not swap in under what it has drawn.

const kSans = ["400", "500", "600", "700", "800"].map((weight) => `${weight} 16px "DM Sans"`);
const kSerif = ["400", "700"].map((weight) => `${weight} 16px "Old Standard TT"`);

export function preloadFaces(withSerif: boolean): void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (!fonts) return;
  for (const face of withSerif ? [...kSans, ...kSerif] : kSans) void fonts.load(face).catch(() => undefined);
}
