// The query cache's rules: unobserved results kept 5 minutes, no refetch on focus, stale at once
// unless the caller says otherwise, one retry, never after 401 or 403.

import { QueryClient } from "@tanstack/react-query";

export const kUnobservedQueryMs = 5 * 60_000;

/** The HTTP status a failure carries, if any. */
export function failureStatus(error: unknown): number | undefined {
  if (error === null || typeof error !== "object") return undefined;
  const e = error as { status?: unknown; response?: { status?: unknown }; data?: { status?: unknown } };
  for (const s of [e.status, e.response?.status, e.data?.status]) if (typeof s === "number") return s;
  return undefined;
}

export function shouldRetryQuery(failureCount: number, error: unknown): boolean {
  const status = failureStatus(error);
  if (status === 401 || status === 403) return false;
  return failureCount < 1;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        gcTime: kUnobservedQueryMs,
        refetchOnWindowFocus: false,
        staleTime: 0,
        retry: shouldRetryQuery,
      },
    },
  });
}

let windowClient: QueryClient | undefined;

/** The window's one query cache, which the account store clears on a change of account. */
export function windowQueryClient(): QueryClient {
  windowClient ??= createQueryClient();
  return windowClient;
}
