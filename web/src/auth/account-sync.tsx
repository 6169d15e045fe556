// The account synchroniser of the main window: it follows the authentication library into the
// account store, picks the current workspace, identifies the user to analytics and keeps the back
// end's worker token minted.

import { useAuthActions } from "@convex-dev/auth/react";
import { useConvex, useConvexAuth, useQuery, type ConvexReactClient } from "convex/react";
import { useEffect, useRef } from "react";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
import { useOnline } from "../hosted/gate";
import { identify, kAppVersion, registerSuperProperties } from "../bootstrap/analytics";
import { chooseWorkspace, normaliseUser, normaliseWorkspace, signOutFlags, useAuthStore, useWorkspaceStore, type UserRecord, type Workspace } from "../stores/account";
import { useIntentStore } from "../stores/simple";
import { MintSchedule } from "./mint-schedule";

export const getCurrentUser = hostedFunction<"query">("users:getCurrent");
const createWorkerToken = hostedFunction<"mutation">("users:createWorkerToken");

/** The window's cached current-user query: one key for the account check and the pages. */
export const kCurrentUserKey = ["users:getCurrent"] as const;

export function currentUserQuery(convex: ConvexReactClient, enabled: boolean) {
  return {
    queryKey: kCurrentUserKey,
    queryFn: async () => ((await convex.query(getCurrentUser, {})) as unknown) ?? null,
    enabled,
    retry: false,
    staleTime: 5 * 60_000,
  };
}

export interface CurrentUserAnswer {
  user: UserRecord;
  workspaces: Workspace[];
}

/** {user, workspaces} normalised, or null. */
export function normaliseCurrentUser(answer: unknown): CurrentUserAnswer | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { user?: unknown; workspaces?: unknown };
  if (!a.user || typeof a.user !== "object") return null;
  const workspaces = Array.isArray(a.workspaces) ? a.workspaces.filter((w) => w && typeof w === "object").map((w) => normaliseWorkspace(w as Record<string, unknown>)) : [];
  return { user: normaliseUser(a.user as Record<string, unknown>), workspaces };
}

/** What a library sign-out does to an account the store still holds. */
export function librarySignedOut(accountSignedIn: boolean, online: boolean, requestedSignOut: boolean): { logout: boolean; expired: boolean } {
  if (!accountSignedIn) return { logout: false, expired: false };
  return { logout: true, expired: !requestedSignOut && online };
}

export function ConvexAuthSync() {
  const { isAuthenticated, isLoading } = useConvexAuth();
  const { signOut } = useAuthActions();
  const convex = useConvex();
  const online = useOnline();
  const answer = useQuery(getCurrentUser, isAuthenticated && !isLoading ? {} : "skip");
  const invalidTried = useRef(false);
  const identified = useRef<string | null>(null);
  const superKey = useRef<string | null>(null);

  // Set once this provider's session has ended in the account store. A new session remounts the
  // provider, so while it is set, the library coming back authenticated is a token refresh that was
  // in flight when the session ended and stored its tokens after the sign-out: the sign-out stands.
  const loggedOut = useRef(false);

  // Library signed out, or a session back after this provider's sign-out.
  useEffect(() => {
    if (isLoading) return;
    if (isAuthenticated) {
      if (loggedOut.current) signOut().catch((e: unknown) => logger.error("convex-auth-sync", "[convex-auth-sync] Failed to clear a session restored after sign-out", e));
      return;
    }
    invalidTried.current = false;
    identified.current = null;
    superKey.current = null;
    if (!useAuthStore.getState().isAuthenticated) return;
    loggedOut.current = true;
    const { expired } = librarySignedOut(true, navigator.onLine, signOutFlags.takeRequestedSignOut());
    if (expired) signOutFlags.markSessionExpired();
    void useAuthStore.getState().logout();
  }, [isAuthenticated, isLoading, signOut]);

  // A session the backend no longer knows.
  useEffect(() => {
    if (!isAuthenticated || !online || answer !== null || invalidTried.current) return;
    invalidTried.current = true;
    signOut().catch((e: unknown) => logger.error("convex-auth-sync", "[convex-auth-sync] Failed to clear invalid session", e));
  }, [isAuthenticated, online, answer, signOut]);

  // User loaded.
  const current = normaliseCurrentUser(answer);
  useEffect(() => {
    if (!current || loggedOut.current) return;
    const auth = useAuthStore.getState();
    auth.setAuthenticated(true);
    auth.setUser(current.user);
    const ws = useWorkspaceStore.getState();
    ws.setPersonalWorkspaceId(current.workspaces.find((w) => w.type === "PERSONAL")?.id ?? null);
    const chosen = chooseWorkspace(current.workspaces, ws.currentWorkspace?.id);
    if (chosen) ws.setCurrentWorkspace(chosen);
    const intent = useIntentStore.getState().intent;
    const props = { workspace_type: chosen?.type === "TEAM" ? ("team" as const) : ("personal" as const), intent };
    const key = JSON.stringify(props);
    if (superKey.current !== key) {
      superKey.current = key;
      registerSuperProperties(props);
    }
    const subject = current.user.centralSubject;
    if (subject && identified.current !== subject) {
      identified.current = subject;
      identify(subject, { app_version: kAppVersion, created_at: current.user.createdAt ?? undefined });
    }
    // The answer's text is the dependency: a new object with the same content changes nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [JSON.stringify(answer ?? null)]);

  // Worker token.
  const userId = useAuthStore((s) => (s.isAuthenticated ? (s.user?.id ?? null) : null));
  const workspaceId = useWorkspaceStore((s) => s.currentWorkspace?.id ?? null);
  useEffect(() => {
    if (!isAuthenticated || !userId || !workspaceId) return;
    const schedule = new MintSchedule(async () => {
      try {
        const minted = (await convex.mutation(createWorkerToken, { workspaceId })) as { workerToken: string; ownerIdentity: string };
        await useAuthStore.getState().setWorkerToken(minted.workerToken, minted.ownerIdentity);
        return true;
      } catch (error) {
        logger.warn("convex-auth-sync", "[convex-auth-sync] Failed to mint worker token", error);
        return false;
      }
    });
    schedule.start();
    const onDemand = () => schedule.demand();
    const onVisible = () => document.visibilityState === "visible" && schedule.demand();
    window.addEventListener("online", onDemand);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      schedule.stop();
      window.removeEventListener("online", onDemand);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [isAuthenticated, userId, workspaceId, convex]);

  return null;
}
