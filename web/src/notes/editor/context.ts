// What the editor tells its blocks: whether the page is view-only, which note and workspace it
// edits, the paragraphs' placeholder, and its uploads.

import { createContext, useContext } from "react";
import type { UploadTracker } from "./upload";

export interface NoteEditorContextValue {
  isViewOnly: boolean;
  editable: boolean;
  noteId?: string;
  workspaceId?: string;
  placeholder: string;
  /** The uploads that upload placeholders show, with what their buttons do. */
  uploads?: { tracker: UploadTracker; retry(uploadId: string): void; remove(uploadId: string): void };
}

export const NoteEditorContext = createContext<NoteEditorContextValue>({ isViewOnly: false, editable: true, placeholder: "Start typing..." });
export const useNoteEditorContext = () => useContext(NoteEditorContext);
