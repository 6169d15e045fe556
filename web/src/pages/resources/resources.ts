// The two shared lists on the hosted backend: their list queries (seeded from the persisted
// stores, so that dictation and the pages have them offline), the reads for dictation and the
// mutations, each of which refreshes the list of the workspace it touched.

import { useQuery, type QueryClient } from "@tanstack/react-query";
import { hostedClient } from "../../hosted/client";
import { useQueryGate } from "../../hosted/gate";
import { hostedFunction } from "../../hosted/hooks";
import { windowQueryClient } from "../../hosted/query-cache";
import { requireWorkspaceId } from "../../stores/account";
import { useDictionaryWordStore, useSnippetStore, type Keyed } from "../../stores/simple";
import { toDictionaryWord, toSnippet, type DictionaryWord, type Snippet } from "./items";

export const kListStaleMs = 5 * 60_000;

/** What a hosted call needs; the window's client by default. */
export interface HostedCalls {
  query(name: string, args: Record<string, unknown>): Promise<unknown>;
  mutation(name: string, args: Record<string, unknown>): Promise<unknown>;
}

export const windowHosted: HostedCalls = {
  query: (name, args) => hostedClient().query(hostedFunction<"query">(name), args),
  mutation: (name, args) => hostedClient().mutation(hostedFunction<"mutation">(name), args),
};

export interface ResourceKind<T> {
  key: string;
  module: string;
  listField: string;
  idArg: string;
  map(raw: Record<string, unknown>): T;
  stored(workspaceId: string): T[] | undefined;
  store(workspaceId: string, items: T[]): void;
}

const revive = <T>(map: (raw: Record<string, unknown>) => T, list: Keyed[] | undefined) => list?.map((item) => map(item));

export const dictionaryWords: ResourceKind<DictionaryWord> = {
  key: "dictionary-words",
  module: "dictionaryWords",
  listField: "dictionaryWords",
  idArg: "dictionaryWordId",
  map: toDictionaryWord,
  stored: (ws) => revive(toDictionaryWord, useDictionaryWordStore.getState().dictionaryWordsByWorkspaceId[ws]),
  store: (ws, items) =>
    useDictionaryWordStore.getState().setDictionaryWordsForWorkspace({ workspaceId: ws, dictionaryWords: items as unknown as Keyed[] }),
};

export const snippets: ResourceKind<Snippet> = {
  key: "snippets",
  module: "snippets",
  listField: "snippets",
  idArg: "snippetId",
  map: toSnippet,
  stored: (ws) => revive(toSnippet, useSnippetStore.getState().snippetsByWorkspaceId[ws]),
  store: (ws, items) => useSnippetStore.getState().setSnippetsForWorkspace({ workspaceId: ws, snippets: items as unknown as Keyed[] }),
};

export async function fetchList<T>(kind: ResourceKind<T>, hosted: HostedCalls, workspaceId: string, signal?: AbortSignal): Promise<T[]> {
  const answer = (await hosted.query(`${kind.module}:list`, { workspaceId })) as Record<string, unknown> | null;
  const raw = answer?.[kind.listField];
  const items = (Array.isArray(raw) ? raw : []).map((r) => kind.map(r as Record<string, unknown>));
  if (signal?.aborted) throw signal.reason ?? new Error("cancelled");
  kind.store(workspaceId, items);
  return items;
}

const listOptions = <T>(kind: ResourceKind<T>, hosted: HostedCalls, workspaceId: string) => ({
  queryKey: [kind.key, workspaceId],
  queryFn: ({ signal }: { signal?: AbortSignal }) => fetchList(kind, hosted, workspaceId, signal),
  staleTime: kListStaleMs,
});

export function useResourceList<T>(kind: ResourceKind<T>, workspaceId: string | undefined, hosted: HostedCalls = windowHosted) {
  const open = useQueryGate(!!workspaceId);
  return useQuery({
    ...listOptions(kind, hosted, workspaceId ?? ""),
    initialData: workspaceId ? kind.stored(workspaceId) : undefined,
    // The stored list shows at once and is fetched again on first use.
    initialDataUpdatedAt: 0,
    enabled: open,
  });
}

/** For dictation: the query's data, else the stored list, else nothing. */
export function cachedList<T>(kind: ResourceKind<T>, workspaceId: string, queries: QueryClient = windowQueryClient()): T[] {
  return queries.getQueryData<T[]>([kind.key, workspaceId]) ?? kind.stored(workspaceId) ?? [];
}

/** For dictation: fetched when the browser is online, else the cached read. */
export async function freshList<T>(
  kind: ResourceKind<T>,
  workspaceId: string,
  queries: QueryClient = windowQueryClient(),
  hosted: HostedCalls = windowHosted,
  online: () => boolean = () => navigator.onLine,
): Promise<T[]> {
  if (!online()) return cachedList(kind, workspaceId, queries);
  return queries.fetchQuery(listOptions(kind, hosted, workspaceId));
}

/** The export loaders the workspace synchroniser calls: the fresh read of one workspace's list. */
export const loadVocabulary = (workspaceId: string) => freshList(dictionaryWords, workspaceId);
export const loadSnippets = (workspaceId: string) => freshList(snippets, workspaceId);

export async function refreshList<T>(kind: ResourceKind<T>, workspaceId: string, queries: QueryClient = windowQueryClient()) {
  await queries.cancelQueries({ queryKey: [kind.key, workspaceId] });
  await queries.invalidateQueries({ queryKey: [kind.key, workspaceId], refetchType: "all" });
}

/** The mutations of one list; create and update act on the current workspace. */
export function resourceMutations<T extends { id: string; workspaceId: string }>(
  kind: ResourceKind<T>,
  hosted: HostedCalls = windowHosted,
  queries: QueryClient = windowQueryClient(),
  currentWorkspace: () => string = requireWorkspaceId,
) {
  return {
    async create(fields: Record<string, unknown>): Promise<unknown> {
      const workspaceId = currentWorkspace();
      const answer = await hosted.mutation(`${kind.module}:create`, { workspaceId, ...fields });
      await refreshList(kind, workspaceId, queries);
      return answer;
    },
    async update(id: string, changed: Record<string, unknown>): Promise<unknown> {
      const workspaceId = currentWorkspace();
      const answer = await hosted.mutation(`${kind.module}:update`, { [kind.idArg]: id, workspaceId, ...changed });
      await refreshList(kind, workspaceId, queries);
      return answer;
    },
    async remove(item: T): Promise<void> {
      try {
        await hosted.mutation(`${kind.module}:remove`, { [kind.idArg]: item.id, workspaceId: item.workspaceId });
      } finally {
        await refreshList(kind, item.workspaceId, queries);
      }
    },
  };
}
