// The notes list's services in the main window: the hosted backend through the window's client,
// the window's note cache and save service, and its network state.

import { logger } from "../../bootstrap/logger";
import { database } from "../../db/index";
import { flushNoteSave, isNetworkOnline, useCreateNote, useDeleteNote, useNetworkStore } from "../../db/notes";
import { hostedClient } from "../../hosted/client";
import { useQueryGate } from "../../hosted/gate";
import { hostedFunction } from "../../hosted/hooks";
import { requireWorkspaceId, useAuthStore } from "../../stores/account";
import type { MeetingTranscription } from "../export/meetings";
import { copyText, webAppBase } from "../sharing/links";
import { createNotesHooks, type NoteShare, type NotesBackend, type SharedNote } from "./hooks";
import { downloadText, type NotesServices } from "./services";

const query = async <T>(name: string, args: Record<string, unknown>) => (await hostedClient().query(hostedFunction<"query">(name), args)) as T;
const mutation = async <T>(name: string, args: Record<string, unknown>) => (await hostedClient().mutation(hostedFunction<"mutation">(name), args)) as T;

// The list calls answer either the list itself or an object holding it.
const listOf = <T>(answer: unknown, key: string): T[] =>
  Array.isArray(answer) ? (answer as T[]) : (((answer as Record<string, unknown> | null)?.[key] as T[] | undefined) ?? []);

const hostedNotes: NotesBackend = {
  listNotes: (args) => query("notes:list", args),
  searchNotes: (args) => query("notes:search", args),
  createNote: (args) => mutation("notes:create", args),
  deleteNote: (args) => mutation("notes:remove", args),
  publishNote: (args) => mutation("notes:publish", args),
  unpublishNote: (args) => mutation("notes:unpublish", args),
  listShares: async (args) => listOf<NoteShare>(await query("noteShares:list", args), "shares"),
  shareNote: (args) => mutation("noteShares:share", args),
  removeShare: (args) => mutation("noteShares:remove", args),
  listSharedWithMe: async () => listOf<SharedNote>(await query("noteShares:listSharedWithMe", {}), "notes"),
  leaveSharedNote: (args) => mutation("noteShares:leave", args),
};

export const windowNotesServices: NotesServices = {
  // Creating and deleting also keep the window's note cache in step.
  hooks: { ...createNotesHooks(hostedNotes, useQueryGate), useCreateNote, useDeleteNote },
  useIsOnline: () => useNetworkStore((s) => s.isOnline),
  isOnline: isNetworkOnline,
  currentUserId: () => useAuthStore.getState().user?.id ?? null,
  getCachedNote: (noteId, userId) => database.getNoteCache(noteId, userId),
  flushNoteSave,
  getMeeting: (transcriptionId) => query<MeetingTranscription>("transcriptions:getMeeting", { transcriptionId, workspaceId: requireWorkspaceId() }),
  copyText: (text) => copyText(text),
  download: downloadText,
  webAppBase: () => webAppBase(),
  warn: (message, ...values) => logger.warn("notes", message, ...values),
};
