// Test builds only: the page tests reach the window's stores, query cache and logger through
// window.__zarnTest. Release builds expose nothing.

import { logger } from "../bootstrap/logger";
import { windowQueryClient } from "../hosted/query-cache";
import { useAuthStore, useWorkspaceStore } from "./account";
import { useModalStore } from "./modal";
import { useSettingsStore } from "./settings";
import { useDictionaryWordStore, usePermissionsStore, useSnippetStore } from "./simple";

export const stores = {
  settings: useSettingsStore,
  auth: useAuthStore,
  workspace: useWorkspaceStore,
  permissions: usePermissionsStore,
  snippets: useSnippetStore,
  dictionaryWords: useDictionaryWordStore,
  modal: useModalStore,
};

/** For the windows without the hosted backend. */
export function exposeStores(): void {
  if (import.meta.env.MODE !== "test") return;
  Object.assign(window, { __zarnTest: { ...(window as { __zarnTest?: object }).__zarnTest, stores, queries: windowQueryClient(), logger } });
}
