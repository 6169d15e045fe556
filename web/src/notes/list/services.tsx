// What the notes list and its dialogs use, handed to them by the page: the hosted calls' hooks,
// the network state, the note cache, the pending-save flush, the clipboard and the download.

import { createContext, useContext, type ReactNode } from "react";
import type { NoteCacheRow } from "../../db/queries";
import type { MeetingTranscription } from "../export/meetings";
import type { NotesHooks } from "./hooks";

export interface NotesServices {
  hooks: NotesHooks;
  /** The network state's online flag, as a hook. */
  useIsOnline(): boolean;
  isOnline(): boolean;
  currentUserId(): string | null;
  getCachedNote(noteId: string, userId: string): Promise<NoteCacheRow | null>;
  flushNoteSave(ids: { noteId: string; userId: string }): Promise<boolean>;
  /** "transcriptions:getMeeting" */
  getMeeting(transcriptionId: string): Promise<MeetingTranscription>;
  copyText(text: string): Promise<boolean>;
  /** Offers the text as a download of plain UTF-8 text. */
  download(fileName: string, text: string): void;
  /** The web-app base address of the team and public links. */
  webAppBase(): string;
  warn(message: string, ...values: unknown[]): void;
}

const Context = createContext<NotesServices | null>(null);

export function NotesServicesProvider({ services, children }: { services: NotesServices; children: ReactNode }) {
  return <Context.Provider value={services}>{children}</Context.Provider>;
}

export function useNotesServices(): NotesServices {
  const services = useContext(Context);
  if (!services) throw new Error("The notes services are missing");
  return services;
}

/** Offers text as a file download through a temporary link. */
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
