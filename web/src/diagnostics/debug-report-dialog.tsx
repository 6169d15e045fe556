// "Copy debug report": gathers the report from this window's commands, database and stores, copies
// its text and says how that went.

import { windowQueryClient } from "../hosted/query-cache";
import { siteUrl } from "../hosted/site-url";
import { kCurrentUserKey, normaliseCurrentUser } from "../auth/account-sync";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { listMeetingUploadQueue, listRecordings, listUnsyncedUsage } from "../db";
import { useNetworkStore } from "../db/notes";
import { copyText } from "../notes/sharing/links";
import { toasts } from "../ui/toasts";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { composeDebugReport, gatherDebugReport, kReportLogLines, type ReportContext } from "./debug-report";

const routeWorkspaceId = () => /^\/([^/]+)\/[^/]+/.exec(window.location.pathname)?.[1] ?? null;

async function windowContext(): Promise<ReportContext> {
  const auth = useAuthStore.getState();
  const stored = useWorkspaceStore.getState();
  const answer = normaliseCurrentUser(windowQueryClient().getQueryData(kCurrentUserKey));
  const workspaces = answer?.workspaces ?? null;
  const routeId = routeWorkspaceId();
  const network = useNetworkStore.getState();
  const rendererVersion = await invokePlugin<string>(pluginCommands.appVersion).catch(() => null);
  return {
    now: new Date(),
    rendererVersion,
    apiUrl: siteUrl(),
    authStore: { isAuthenticated: auth.isAuthenticated, isWorkspaceOwner: auth.isWorkspaceOwner, user: auth.user, workspaceName: auth.workspaceName },
    currentUserQuery: answer?.user ?? null,
    workspace: {
      currentWorkspace: workspaces?.find((w) => w.id === routeId) ?? stored.currentWorkspace,
      personalWorkspace: workspaces?.find((w) => w.type === "PERSONAL") ?? null,
      routeWorkspaceId: routeId,
      workspaceStoreCurrentWorkspace: stored.currentWorkspace,
      workspaces,
    },
    networkStore: {
      hasNetworkError: network.hasNetworkError,
      isOnline: network.isOnline,
      isSyncing: network.isSyncing,
      lastChangedAt: network.lastChangedAt,
      lastSyncAt: network.lastSyncAt,
      pendingUsage: network.pendingUsage,
    },
    userWorkspaces: workspaces,
    localStorage: {
      auth: localStorage.getItem("zarn-auth"),
      debug: localStorage.getItem("debug-storage"),
      workspace: localStorage.getItem("zarn-workspace"),
    },
  };
}

/** Builds the report, copies it, and toasts the outcome. */
export async function openDebugReport(): Promise<void> {
  try {
    const [gathered, context] = await Promise.all([
      gatherDebugReport({
        systemInfo: nativeCommands.getSystemInfo,
        runtimeLogs: () => nativeCommands.readLogFile(kReportLogLines),
        pendingRecordings: listRecordings,
        pendingUsage: listUnsyncedUsage,
        pendingMeetingUploads: listMeetingUploadQueue,
        keyboardMonitorHealth: nativeCommands.getKeyboardMonitorHealth,
      }),
      windowContext(),
    ]);
    if (await copyText(composeDebugReport(gathered, context))) toasts.success("Debug report copied to clipboard");
    else toasts.error("Failed to copy debug report");
  } catch (e) {
    logger.error("nav-dock", "failed to copy debug report:", e);
    toasts.error("Failed to copy debug report");
  }
}
