// The admin console's palette: each design-system custom property as the document root computes it.

import { useEffect, useState } from "react";
import { Section } from "./section";

export const kPaletteProperties = [
  "background", "foreground", "card", "card-foreground", "popover", "popover-foreground", "primary", "primary-foreground",
  "secondary", "secondary-foreground", "muted", "muted-foreground", "accent", "accent-foreground", "destructive",
  "destructive-foreground", "recording", "border", "input", "ring",
] as const;

export function ColorsTab() {
  const [values, setValues] = useState<Record<string, string> | null>(null);
  // Read once, after the first paint has the theme applied.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const style = getComputedStyle(document.documentElement);
      setValues(Object.fromEntries(kPaletteProperties.map((p) => [p, style.getPropertyValue(`--${p}`).trim()])));
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <Section title="Color palette" description="All CSS custom properties from the design system.">
      <ul className="palette">
        {kPaletteProperties.map((p) => (
          <li key={p}>
            <span className="swatch" style={{ background: `var(--${p})` }} aria-hidden="true" />
            <span className="swatch-name">--{p}</span>
            <span className="swatch-value">{values ? values[p] : "..."}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}
