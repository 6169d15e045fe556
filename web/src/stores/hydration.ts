// Every window reads its stores back once when its root mounts, and again whenever another
// window rewrites an entry (the storage event fires only in the other windows).

import { useEffect, useState, type ReactNode } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { logger } from "../bootstrap/logger";
import { rehydrateActivation, useAnalyticsStore } from "./activation";
import { useAuthStore, useWorkspaceStore } from "./account";
import { useSettingsStore } from "./settings";
import { useDebugStore, useDictionaryWordStore, useIntentStore, usePermissionsStore, useSnippetStore } from "./simple";

export const kSnippetQueryKey = "snippets";
export const kDictionaryWordQueryKey = "dictionary-words";

/** Reads every store back; the capture-context choice then goes to the back end. */
export async function hydrateAll(): Promise<void> {
  await Promise.all([
    useSettingsStore.persist.rehydrate(),
    useAuthStore.persist.rehydrate(),
    usePermissionsStore.persist.rehydrate(),
    useWorkspaceStore.persist.rehydrate(),
    useSnippetStore.persist.rehydrate(),
    useDictionaryWordStore.persist.rehydrate(),
    useIntentStore.persist.rehydrate(),
    useDebugStore.persist.rehydrate(),
    rehydrateActivation(useAnalyticsStore),
  ]);
}

async function syncCache(queryKey: string, rehydrate: () => Promise<void>, lists: () => Record<string, unknown[]>, queries?: QueryClient) {
  await queries?.cancelQueries({ queryKey: [queryKey] });
  await rehydrate();
  for (const [workspaceId, list] of Object.entries(lists())) queries?.setQueryData([queryKey, workspaceId], list);
}

/** What another window's write of one entry does here. */
export async function onStorageChange(key: string | null, queries?: QueryClient): Promise<void> {
  switch (key) {
    case "zarn-settings":
      return useSettingsStore.persist.rehydrate();
    case "zarn-auth":
      return useAuthStore.persist.rehydrate();
    case "zarn-permissions":
      return usePermissionsStore.persist.rehydrate();
    case "zarn-workspace":
      return useWorkspaceStore.persist.rehydrate();
    case "zarn-snippets":
      return syncCache(kSnippetQueryKey, () => useSnippetStore.persist.rehydrate(), () => useSnippetStore.getState().snippetsByWorkspaceId, queries).catch(
        (e: unknown) => logger.error("store-hydrator", "Failed to sync snippets from another window", e),
      );
    case "zarn-dictionary-words":
      return syncCache(
        kDictionaryWordQueryKey,
        () => useDictionaryWordStore.persist.rehydrate(),
        () => useDictionaryWordStore.getState().dictionaryWordsByWorkspaceId,
        queries,
      ).catch((e: unknown) => logger.error("store-hydrator", "Failed to sync vocabulary from another window", e));
    default:
      return;
  }
}

/** Starts the listener and the first read-back; renders its children once the stores are read. */
export function StoreHydrator({ queries, children }: { queries?: QueryClient; children?: ReactNode }) {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.storageArea !== localStorage || e.newValue === e.oldValue) return;
      void onStorageChange(e.key, queries);
    };
    window.addEventListener("storage", onStorage);
    if (import.meta.env.MODE === "test") void import("./test-probe").then((m) => m.exposeStores());
    void hydrateAll().then(async () => {
      setReady(true);
      await useSettingsStore.getState().syncCaptureContextToBackend(undefined, 4);
    });
    return () => window.removeEventListener("storage", onStorage);
  }, [queries]);
  return ready ? children : null;
}
