// What the editor tells its blocks: whether the page is view-only, which note and workspace it
// edits, and the paragraphs' placeholder.

import { createContext, useContext } from "react";

export interface NoteEditorContextValue {
  isViewOnly: boolean;
  editable: boolean;
  noteId?: string;
  workspaceId?: string;
  placeholder: string;
}

export const NoteEditorContext = createContext<NoteEditorContextValue>({ isViewOnly: false, editable: true, placeholder: "Start typing..." });
export const useNoteEditorContext = () => useContext(NoteEditorContext);
