// The language and accent selectors: each option a flag and a name. The flag is decoration beside
// the name, so an option reads the same to a screen reader and when the picture fails to load.

import { useState } from "react";
import { Select } from "../../ui/select";

export const flagUrl = (code: string) => `/flags/m/${code}.svg`;

export interface FlagOption {
  value: string;
  label: string;
  /** The flag's code, or none for an option without a country ("Automatic"). */
  flagCode?: string | null;
}

// The flag's slot, kept when a picture is missing so the names stay aligned.
const kFlagSlot = "h-3.75 w-5 shrink-0 rounded-[2px] object-cover";

function Flag({ code }: { code: string }) {
  const [missing, setMissing] = useState(false);
  if (missing) return <span className={kFlagSlot} aria-hidden="true" />;
  return <img className={kFlagSlot} src={flagUrl(code)} alt="" aria-hidden="true" width={20} height={15} onError={() => setMissing(true)} />;
}

export function FlagSelect({ label, value, options, disabled, onChange }: { label: string; value: string; options: readonly FlagOption[]; disabled?: boolean; onChange(value: string): void }) {
  const items = options.map((o) => ({
    value: o.value,
    textValue: o.label,
    label: (
      <span data-flag-option className="inline-flex items-center gap-2">
        {o.flagCode ? <Flag code={o.flagCode} /> : <span className={kFlagSlot} aria-hidden="true" />}
        {o.label}
      </span>
    ),
  }));
  return <Select aria-label={label} value={options.some((o) => o.value === value) ? value : ""} disabled={disabled} onValueChange={onChange} options={items} className="w-48" />;
}
