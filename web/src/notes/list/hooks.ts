// The notes list's and sharing's queries and mutations over the hosted backend's calls, each query
// under the query gate; the lists refresh after every mutation.

import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { MatchRange } from "./format";

export interface NoteListItem {
  id: string;
  title: string;
  updatedAt: number | string;
  contentJson?: unknown;
  meetingTranscriptionId?: string;
  publishedAt?: number | string | null;
  canShare?: boolean;
  canPublish?: boolean;
  canDelete?: boolean;
}

export interface SearchSnippet {
  text: string;
  ranges?: MatchRange[];
  leadingEllipsis?: boolean;
  trailingEllipsis?: boolean;
}

export interface NoteSearchResult {
  id: string;
  title: string;
  updatedAt: number | string;
  titleRanges?: MatchRange[];
  snippets?: SearchSnippet[];
}

export interface SharedNote {
  id: string;
  title: string;
  owner?: { name?: string };
  updatedAt: number | string;
  contentJson?: unknown;
  meetingTranscriptionId?: string;
}

export interface NoteShare {
  id: string;
  email: string;
  user?: { name?: string } | null;
}

export interface CreatedNote {
  id: string;
  title: string;
  contentJson?: unknown[];
}

/** The hosted backend's calls that the notes list and sharing make. */
export interface NotesBackend {
  /** "notes:list" */
  listNotes(args: { workspaceId: string }): Promise<{ notes: NoteListItem[] }>;
  /** "notes:search" */
  searchNotes(args: { query: string; workspaceId: string }): Promise<{ results: NoteSearchResult[] }>;
  /** "notes:create" */
  createNote(args: { workspaceId: string; contentJson: unknown[]; title: string }): Promise<{ note: CreatedNote }>;
  /** "notes:remove" */
  deleteNote(args: { noteId: string; workspaceId: string }): Promise<unknown>;
  /** "notes:publish" and "notes:unpublish" */
  publishNote(args: { noteId: string; workspaceId: string }): Promise<unknown>;
  unpublishNote(args: { noteId: string; workspaceId: string }): Promise<unknown>;
  /** "noteShares:list", "noteShares:share", "noteShares:remove" */
  listShares(args: { noteId: string; workspaceId: string }): Promise<NoteShare[]>;
  shareNote(args: { email: string; noteId: string; workspaceId: string }): Promise<NoteShare>;
  removeShare(args: { noteId: string; shareId: string; workspaceId: string }): Promise<unknown>;
  /** "noteShares:listSharedWithMe", "noteShares:leave" */
  listSharedWithMe(): Promise<SharedNote[]>;
  leaveSharedNote(args: { noteId: string }): Promise<unknown>;
}

const kNotes = ["notes"] as const;
export const sharesKey = (workspaceId: string | undefined, noteId: string | undefined) => ["note-shares", "note", workspaceId, noteId] as const;
export const kSharedWithMeKey = ["note-shares", "shared-with-me"] as const;

function required<T>(value: T | undefined | null | "", message: string): T {
  if (value === undefined || value === null || value === "") throw new Error(message);
  return value;
}

/** The hooks over one backend; `useGate` is the query gate. */
export function createNotesHooks(backend: NotesBackend, useGate: (condition: boolean) => boolean) {
  function useNotesList({ workspaceId }: { workspaceId: string | undefined }) {
    const open = useGate(!!workspaceId);
    return useQuery({
      queryKey: ["notes", workspaceId, {}],
      queryFn: () => backend.listNotes({ workspaceId: required(workspaceId, "workspaceId is required") }),
      enabled: open,
      placeholderData: keepPreviousData,
    });
  }

  function useNotesSearch({ query, workspaceId }: { query: string; workspaceId: string | undefined }) {
    const open = useGate(!!query && !!workspaceId);
    return useQuery({
      queryKey: ["notes", workspaceId, "search", query],
      queryFn: () => {
        if (!workspaceId || !query) throw new Error("workspaceId and query are required");
        return backend.searchNotes({ query, workspaceId });
      },
      enabled: open,
    });
  }

  const useRefetchNotes = () => {
    const queries = useQueryClient();
    return (workspaceId: string, noteId?: string) => {
      void queries.invalidateQueries({ queryKey: kNotes });
      if (noteId) void queries.invalidateQueries({ queryKey: ["notes", workspaceId, "detail", noteId] });
    };
  };

  function useCreateNote({ workspaceId }: { workspaceId: string }) {
    const refetch = useRefetchNotes();
    return useMutation({
      mutationFn: (args: { contentJson: unknown[]; title: string }) => backend.createNote({ workspaceId, ...args }),
      onSuccess: () => refetch(workspaceId),
    });
  }

  function useNoteMutation(call: (args: { noteId: string; workspaceId: string }) => Promise<unknown>, workspaceId: string) {
    const refetch = useRefetchNotes();
    return useMutation({
      mutationFn: (noteId: string) => call({ noteId, workspaceId: required(workspaceId, "workspaceId is required") }),
      onSuccess: (_r, noteId) => refetch(workspaceId, noteId),
    });
  }

  const useDeleteNote = ({ workspaceId }: { workspaceId: string }) => useNoteMutation((a) => backend.deleteNote(a), workspaceId);
  const usePublishNote = ({ workspaceId }: { workspaceId: string }) => useNoteMutation((a) => backend.publishNote(a), workspaceId);
  const useUnpublishNote = ({ workspaceId }: { workspaceId: string }) => useNoteMutation((a) => backend.unpublishNote(a), workspaceId);

  function useNoteShares({ noteId, workspaceId }: { noteId: string | undefined; workspaceId: string | undefined }) {
    const open = useGate(!!noteId && !!workspaceId);
    return useQuery({
      queryKey: sharesKey(workspaceId, noteId),
      queryFn: () => {
        if (!workspaceId || !noteId) throw new Error("workspaceId and noteId are required");
        return backend.listShares({ noteId, workspaceId });
      },
      enabled: open,
    });
  }

  function useShareNote({ noteId, workspaceId }: { noteId: string; workspaceId: string | undefined }) {
    const queries = useQueryClient();
    return useMutation({
      mutationFn: (email: string) => backend.shareNote({ email, noteId, workspaceId: required(workspaceId, "workspaceId is required") }),
      onSuccess: (share) => {
        // The same address shared again answers its existing share: that row is replaced, not doubled.
        queries.setQueryData<NoteShare[]>(sharesKey(workspaceId, noteId), (list) => {
          const rows = list ?? [];
          return rows.some((s) => s.id === share.id) ? rows.map((s) => (s.id === share.id ? share : s)) : [...rows, share];
        });
        void queries.invalidateQueries({ queryKey: sharesKey(workspaceId, noteId) });
      },
    });
  }

  function useRemoveShare({ noteId, workspaceId }: { noteId: string; workspaceId: string | undefined }) {
    const queries = useQueryClient();
    return useMutation({
      mutationFn: (shareId: string) => backend.removeShare({ noteId, shareId, workspaceId: required(workspaceId, "workspaceId is required") }),
      onSuccess: (_r, shareId) => {
        queries.setQueryData<NoteShare[]>(sharesKey(workspaceId, noteId), (list) => (list ?? []).filter((s) => s.id !== shareId));
        void queries.invalidateQueries({ queryKey: sharesKey(workspaceId, noteId) });
      },
    });
  }

  function useSharedWithMe() {
    const open = useGate(true);
    return useQuery({ queryKey: kSharedWithMeKey, queryFn: () => backend.listSharedWithMe(), enabled: open });
  }

  function useLeaveSharedNote() {
    const queries = useQueryClient();
    return useMutation({
      mutationFn: (noteId: string) => backend.leaveSharedNote({ noteId }),
      onSuccess: (_r, noteId) => {
        queries.setQueryData<SharedNote[]>(kSharedWithMeKey, (list) => (list ?? []).filter((n) => n.id !== noteId));
        void queries.invalidateQueries({ queryKey: kSharedWithMeKey });
      },
    });
  }

  return {
    useNotesList,
    useNotesSearch,
    useCreateNote,
    useDeleteNote,
    usePublishNote,
    useUnpublishNote,
    useNoteShares,
    useShareNote,
    useRemoveShare,
    useSharedWithMe,
    useLeaveSharedNote,
  };
}

export type NotesHooks = ReturnType<typeof createNotesHooks>;
