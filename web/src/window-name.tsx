// What a window shows until its pages land: its name.

import { useEffect, type ReactNode } from "react";
import { applyDarkTheme } from "./bootstrap/theme";

export function WindowName({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <main className="window-name" data-window={name}>
      <h1>Zarn</h1>
      <p>{name}</p>
      {children}
    </main>
  );
}

/** The dark theme, applied when the provider tree first mounts. */
export function DarkThemeOnMount() {
  useEffect(() => applyDarkTheme(), []);
  return null;
}

