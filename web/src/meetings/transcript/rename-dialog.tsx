// The dialog that renames a meeting's speakers: one row a speaker, prefilled with its label.

import { useState } from "react";
import { Button } from "../../ui/button";
import { TextField } from "../../ui/field";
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
      <h2 id="rename-speakers-title" className="rename-speakers-title text-fg">
        Rename speaker labels
      </h2>
      <p className="mt-0.5 text-small text-fg-muted">Update speaker labels across transcript, summary, and metadata.</p>
      <div className="mt-4 flex flex-col gap-3">
        {speakers.map((s, i) => (
          <TextField
            key={s.id}
            label={
              <span data-ph-mask>
                {s.label}
                {(counts.get(s.label) ?? 0) > 1 ? <small className="ml-1.5 text-caption font-normal text-fg-muted"> ID: {s.id}</small> : null}
              </span>
            }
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
        ))}
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!canSave} onClick={save}>
          Save
        </Button>
      </div>
    </div>
  );
}
