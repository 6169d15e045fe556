// The export dialog: Markdown or HTML, saved as a file named after the note.

import { useState } from "react";
import { toasts } from "../../ui/toasts";
import { useNotesServices } from "../list/services";
import { exportNote, type ExportFormat } from "./actions";

export function ExportDialog(props: { noteTitle: string; open: boolean; getValue(): Promise<unknown>; onClose(): void }) {
  const services = useNotesServices();
  const [format, setFormat] = useState<ExportFormat>("markdown");
  const [working, setWorking] = useState(false);
  if (!props.open) return null;
  const run = async () => {
    setWorking(true);
    let value: unknown;
    try {
      value = await props.getValue();
    } catch (e) {
      services.warn("[note-export] the note could not be loaded", e);
      toasts.error("Could not load note");
      setWorking(false);
      return;
    }
    try {
      await exportNote(services, value, props.noteTitle, format);
      props.onClose();
    } catch (e) {
      services.warn("[note-export] export failed", e);
      toasts.error("Failed to export file");
    } finally {
      setWorking(false);
    }
  };
  return (
    <div role="dialog" aria-modal="true" aria-label="Export" className="dialog" onKeyDown={(e) => e.key === "Escape" && !working && props.onClose()}>
      <h2>Export</h2>
      <p>Choose a format to export this note</p>
      <fieldset disabled={working}>
        {(
          [
            ["markdown", "Markdown"],
            ["html", "HTML"],
          ] as const
        ).map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="export-format" checked={format === value} onChange={() => setFormat(value)} />
            {label}
          </label>
        ))}
      </fieldset>
      <button type="button" onClick={props.onClose} disabled={working}>
        Cancel
      </button>
      <button type="button" onClick={() => void run()} disabled={working}>
        {working ? "Exporting..." : "Export file"}
      </button>
    </div>
  );
}
