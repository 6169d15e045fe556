// Test builds only: the page tests reach the window's stores, query cache, logger and the
// authentication library's sign-out through window.__zarnTest. Release builds render nothing here.

import { useAuthActions } from "@convex-dev/auth/react";
import { useEffect } from "react";
import { logger } from "../bootstrap/logger";
import { windowQueryClient } from "../hosted/query-cache";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { useSettingsStore } from "../stores/settings";
import { useDictionaryWordStore, usePermissionsStore, useSnippetStore } from "../stores/simple";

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

function Probe() {
  const { signOut } = useAuthActions();
  useEffect(() => {
    exposeStores();
    Object.assign((window as unknown as { __zarnTest: object }).__zarnTest, { signOut });
  }, [signOut]);
  return null;
}

export function TestProbe() {
  return import.meta.env.MODE === "test" ? <Probe /> : null;
}
