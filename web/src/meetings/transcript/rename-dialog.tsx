// The dialog that renames a meeting's speakers: one row a speaker, prefilled with its label.

import { useState } from "react";
import type { Speaker } from "./relabel";

export interface RenameSpeakersDialogProps {
  speakers: readonly Speaker[];
  saving: boolean;
  onSave(inputs: string[]): void;
  onClose(): void;
}

export function RenameSpeakersDialog({ speakers, saving, onSave, onClose }: RenameSpeakersDialogProps) {
  const [inputs, setInputs] = useState(() => speakers.map((s) => s.label));
  const counts = new Map<string, number>();
  for (const s of speakers) counts.set(s.label, (counts.get(s.label) ?? 0) + 1);
  const canSave = !saving && inputs.every((v) => v.trim()) && inputs.some((v, i) => v.trim() !== speakers[i].label);
  const save = () => canSave && onSave(inputs);
  return (
    <div role="dialog" aria-modal="true" aria-labelledby="rename-speakers-title" className="rename-speakers">
      <h2 id="rename-speakers-title">Rename speaker labels</h2>
      <p>Update speaker labels across transcript, summary, and metadata.</p>
      {speakers.map((s, i) => (
        <label key={s.id} className="rename-speaker-row">
          <span data-ph-mask>
            {s.label}
            {(counts.get(s.label) ?? 0) > 1 ? <small> ID: {s.id}</small> : null}
          </span>
          <input
            value={inputs[i]}
            placeholder="Enter label"
            aria-label={`New label for ${s.label}`}
            data-ph-mask
            onChange={(e) => setInputs((cur) => cur.map((v, j) => (j === i ? e.target.value : v)))}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") save();
            }}
          />
        </label>
      ))}
      <div className="rename-speakers-actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" disabled={!canSave} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}
