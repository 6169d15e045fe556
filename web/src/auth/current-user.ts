// The cached current-user record that the account check keeps (query key "users:getCurrent"):
// read through the gate, patched at once by an edit and restored if the edit fails.

import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { currentUserQuery, kCurrentUserKey, normaliseCurrentUser } from "./account-sync";
import { useQueryGate } from "../hosted/gate";
import { windowQueryClient } from "../hosted/query-cache";
import type { UserRecord } from "../stores/account";

/** The current user as the cache holds it, loaded through the gate. */
export function useCurrentUser() {
  const convex = useConvex();
  const open = useQueryGate();
  const query = useCachedQuery(currentUserQuery(convex, open));
  return {
    user: normaliseCurrentUser(query.data)?.user ?? null,
    loading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
  };
}

/** Puts fields into the cached answer at once; returns the answer before, for a restore. */
export function patchCachedUser(fields: Partial<UserRecord>): unknown {
  const client = windowQueryClient();
  const before = client.getQueryData(kCurrentUserKey);
  client.setQueryData(kCurrentUserKey, (answer: unknown) => {
    if (!answer || typeof answer !== "object") return answer;
    const a = answer as { user?: Record<string, unknown> };
    return a.user ? { ...a, user: { ...a.user, ...fields } } : answer;
  });
  return before;
}

export function restoreCachedUser(before: unknown): void {
  windowQueryClient().setQueryData(kCurrentUserKey, before);
}

export const refreshCachedUser = () => windowQueryClient().invalidateQueries({ queryKey: kCurrentUserKey });
