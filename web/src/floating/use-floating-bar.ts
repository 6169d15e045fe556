// The main window's hold on the floating bar: always on, shown while someone is signed in and
// hidden while the update dialog blocks recording (the dialog hides it; the bar comes back after).

import { useEffect } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import type { CommandResult } from "../client/invoke";
import { listenSafely } from "../client/events";
import { logger } from "../bootstrap/logger";
import { useAuthStore } from "../stores/account";
import { useSettingsStore } from "../stores/settings";
import { isPlainObject } from "../stores/persisted";
import { isUpdateBlocking } from "../update/update-check";

const kLog = "floating";

function run(call: () => Promise<CommandResult<unknown>>, what: string): void {
  void call()
    .then((r) => r.status === "error" && logger.debug(kLog, `[useFloatingBar] Failed to ${what}:`, r.error))
    .catch((e: unknown) => logger.debug(kLog, `[useFloatingBar] Failed to ${what}:`, e));
}

function check(signedIn: boolean): void {
  if (isUpdateBlocking()) run(() => nativeCommands.hideFloatingBar(), "hide floating bar");
  else if (signedIn) run(() => nativeCommands.showFloatingBar(), "show floating bar");
}

export function useFloatingBar(): void {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const show = useSettingsStore((s) => s.showFloatingBar);
  useEffect(() => {
    if (!show) useSettingsStore.getState().setShowFloatingBar(true);
    check(signedIn);
  }, [signedIn, show]);
  useEffect(
    () =>
      listenSafely("update-blocking", ({ payload }) => {
        // The update dialog hides the bar itself when it blocks; after it, the bar comes back.
        if (!isPlainObject(payload) || payload.blocking !== false) return;
        check(useAuthStore.getState().isAuthenticated);
      }),
    [],
  );
}
