// The language and accent selectors: each option a flag and a name. The flag is decoration beside
// the name, so an option reads the same to a screen reader and when the picture fails to load.

import * as Select from "@radix-ui/react-select";
import { useState } from "react";
import "./settings.css";

export const flagUrl = (code: string) => `/flags/m/${code}.svg`;

export interface FlagOption {
  value: string;
  label: string;
  /** The flag's code, or none for an option without a country ("Automatic"). */
  flagCode?: string | null;
}

function Flag({ code }: { code: string }) {
  const [missing, setMissing] = useState(false);
  if (missing) return <span className="settings-flag" aria-hidden="true" />;
  return <img className="settings-flag" src={flagUrl(code)} alt="" aria-hidden="true" width={20} height={15} onError={() => setMissing(true)} />;
}

export function FlagSelect({ label, value, options, disabled, onChange }: { label: string; value: string; options: readonly FlagOption[]; disabled?: boolean; onChange(value: string): void }) {
  return (
    <Select.Root value={options.some((o) => o.value === value) ? value : undefined} disabled={disabled} onValueChange={onChange}>
      <Select.Trigger className="settings-select" aria-label={label}>
        <Select.Value />
        <Select.Icon aria-hidden="true">▾</Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="settings-select-content" position="popper" sideOffset={4}>
          <Select.Viewport>
            {options.map((o) => (
              <Select.Item key={o.value} value={o.value} className="settings-select-item">
                <Select.ItemText>
                  <span className="settings-flag-option">
                    {o.flagCode ? <Flag code={o.flagCode} /> : <span className="settings-flag" aria-hidden="true" />}
                    {o.label}
                  </span>
                </Select.ItemText>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
