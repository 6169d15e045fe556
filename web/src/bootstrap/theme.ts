import { useEffect } from "react";

const kThemeClasses = ["light", "dark", "theme-midnight", "theme-forest", "theme-sunset"];

/** The dark theme: every theme class off the root element, then "dark". */
export function applyDarkTheme(root: HTMLElement = document.documentElement): void {
  root.classList.remove(...kThemeClasses);
  root.classList.add("dark");
}

/** The dark theme, applied when the provider tree first mounts. */
export function DarkThemeOnMount() {
  useEffect(() => applyDarkTheme(), []);
  return null;
}
