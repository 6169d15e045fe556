// The workspace synchroniser and the current-user check, run by the launch gate and the workspace
// layout.

import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { useContext, useEffect } from "react";
import { useNavigate } from "react-router";
import { logger } from "../bootstrap/logger";
import { useOnline, useQueryGate } from "../hosted/gate";
import { hostedFunction, useGatedQuery } from "../hosted/hooks";
import { failureStatus } from "../hosted/query-cache";
import { chooseWorkspace, normaliseUser, normaliseWorkspace, useAuthStore, useWorkspaceStore, type Workspace } from "../stores/account";
import { useNetworkStore } from "../db/notes";
import { currentUserQuery, normaliseCurrentUser } from "./account-sync";
import { preloadWorkspace, WorkspacePreloadContext, type WorkspacePreloaders } from "./workspace-preload";

export const listWorkspaces = hostedFunction<"query">("workspaces:listForCurrentUser");

/** The workspace list's answer normalised; undefined while it loads. */
export function workspacesOf(answer: unknown): Workspace[] | undefined {
  if (answer === undefined) return undefined;
  const list = Array.isArray(answer) ? answer : (answer as { workspaces?: unknown } | null)?.workspaces;
  return Array.isArray(list) ? list.filter((w) => w && typeof w === "object").map((w) => normaliseWorkspace(w as Record<string, unknown>)) : [];
}

/** Applies one answer of the workspace list to the stores. */
export function applyWorkspaceList(workspaces: Workspace[]): Workspace | undefined {
  const ws = useWorkspaceStore.getState();
  const auth = useAuthStore.getState();
  ws.setPersonalWorkspaceId(workspaces.find((w) => w.type === "PERSONAL")?.id ?? null);
  if (workspaces.length === 0) {
    ws.clearCurrentWorkspace();
    auth.setWorkspaceName(null);
    auth.setIsWorkspaceOwner(false);
    return undefined;
  }
  const current = ws.currentWorkspace;
  const chosen = chooseWorkspace(workspaces, current?.id) ?? workspaces[0];
  if (!current || chosen.id !== current.id || chosen.name !== current.name || chosen.type !== current.type) ws.setCurrentWorkspace(chosen);
  auth.setWorkspaceName(chosen.name);
  auth.setIsWorkspaceOwner(chosen.type === "PERSONAL");
  return chosen;
}

/** One answer of the workspace list: stored, then the chosen workspace's data preloaded. */
export async function syncWorkspaceList(workspaces: Workspace[], preloaders: WorkspacePreloaders): Promise<void> {
  const chosen = applyWorkspaceList(workspaces);
  if (chosen) await preloadWorkspace(chosen.id, preloaders);
}

export function useWorkspaceSync(enabled: boolean): void {
  const online = useOnline();
  const preloaders = useContext(WorkspacePreloadContext);
  const answer = useGatedQuery(listWorkspaces, {}, enabled && online);
  const workspaces = workspacesOf(answer);
  const text = JSON.stringify(workspaces ?? null);
  useEffect(() => {
    if (workspaces) void syncWorkspaceList(workspaces, preloaders);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, preloaders]);
}

export function useAuthCheck(): void {
  const convex = useConvex();
  const open = useQueryGate();
  const navigate = useNavigate();
  const query = useCachedQuery(currentUserQuery(convex, open));
  useEffect(() => {
    const current = normaliseCurrentUser(query.data);
    if (!current) return;
    useAuthStore.getState().setUser(normaliseUser(current.user as unknown as Record<string, unknown>));
    useNetworkStore.getState().setNetworkError(false);
  }, [query.data]);
  useEffect(() => {
    const error = query.error;
    if (!error) return;
    const status = failureStatus(error);
    if (!navigator.onLine || status === undefined) {
      useNetworkStore.getState().setNetworkError(true);
    } else if (status === 401 || status === 403) {
      useAuthStore
        .getState()
        .logout()
        .then(() => navigate("/"))
        .catch((e: unknown) => logger.error("use-auth-check", "[use-auth-check] Logout failed after auth error", e));
    } else {
      logger.error("use-auth-check", "[use-auth-check] Unexpected current user error", error);
    }
  }, [query.error, navigate]);
}
