// The update query, the dialog's opening requests, the blocking flag and the install guard.

import { useQuery } from "@tanstack/react-query";
import { useEffect } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { listenSafely } from "../client/events";
import { useModalStore } from "../stores/modal";

export interface AppUpdateInfo {
  version: string;
  body?: string | null;
  required: boolean;
}

const kThirtyMinutes = 30 * 60_000;

/** Null for an error, a throw or no update; an update starts its download in the background. */
export async function checkForUpdate(): Promise<AppUpdateInfo | null> {
  try {
    const r = await nativeCommands.checkForUpdateOnChannel();
    if (r.status === "error" || !r.data?.available || !r.data.latestVersion) return null;
    nativeCommands
      .downloadUpdateOnChannel()
      .then((d) => d.status === "error" && logger.debug("use-update-check", "[use-update-check] Background download failed:", d.error))
      .catch((e: unknown) => logger.debug("use-update-check", "Native command failed", e));
    return { body: r.data.body ?? null, required: r.data.required, version: r.data.latestVersion };
  } catch {
    return null;
  }
}

export function useUpdateCheck() {
  return useQuery({
    queryKey: ["app-update"],
    queryFn: checkForUpdate,
    initialData: null,
    initialDataUpdatedAt: 0,
    refetchInterval: kThirtyMinutes,
    refetchOnWindowFocus: true,
    staleTime: kThirtyMinutes,
  });
}

declare global {
  interface Window {
    __zarnUpdateBlocking?: boolean;
  }
}

export function isUpdateBlocking(): boolean {
  return window.__zarnUpdateBlocking === true;
}

let installing = false;
export const installGuard = {
  take: () => (installing ? false : (installing = true)),
  release: () => void (installing = false),
};

/** Opens the dialog on the window's own request and on the shell event from other windows. */
export function useUpdateOpenRequests(): void {
  useEffect(() => {
    const open = (info: Partial<AppUpdateInfo> | null | undefined) => {
      if (!info?.version) return;
      useModalStore.getState().openModal("APP_UPDATE", { updateInfo: { body: info.body ?? null, required: info.required === true, version: info.version } });
      void nativeCommands.showAppWindow().then((r) => r.status === "error" && logger.debug("update-modal", "[update-modal] Failed to show app window:", r.error));
    };
    const onWindow = (e: Event) => open((e as CustomEvent<AppUpdateInfo>).detail);
    window.addEventListener("open-update-modal", onWindow);
    const stop = listenSafely("open-update-modal", ({ payload }) => open(payload));
    return () => {
      window.removeEventListener("open-update-modal", onWindow);
      stop();
    };
  }, []);
}
