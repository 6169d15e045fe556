// The authentication library's provider, behind the legacy-token migration, remounted whenever a
// session is stored (and, for the floating bar, whenever the account state broadcast flips) so it
// reads the new tokens.

import { ConvexAuthProvider } from "@convex-dev/auth/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { listenSafely } from "../client/events";
import { hostedClient } from "../hosted/client";
import { windowQueryClient } from "../hosted/query-cache";
import { authStorageKey, kAuthStorageNamespace, kRefreshTokenKey, kSessionTokenKey, tokenStorage } from "../hosted/token-storage";
import { onStoredSession } from "./session";

// The namespace the page's own local storage used before the back end held the tokens.
const kLegacyNamespace = "zarn-desktop-auth";
export const kLegacyKeys = ["__convexAuthJWT", "__convexAuthRefreshToken", "__convexAuthServerStateFetchTime", "__convexAuthOAuthVerifier"].map((k) =>
  authStorageKey(k, kLegacyNamespace),
);

/** Moves tokens left in the page's local storage into the back end's store, once. */
export async function migrateLegacyTokens(): Promise<void> {
  const [jwtKey, refreshKey] = kLegacyKeys;
  const jwt = localStorage.getItem(jwtKey);
  const refresh = localStorage.getItem(refreshKey);
  if (jwt !== null && refresh !== null) {
    const seeded = await nativeCommands
      .authStorageSeedIfEmpty({ [kSessionTokenKey]: jwt, [kRefreshTokenKey]: refresh })
      .catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
    if (seeded.status === "error") {
      logger.warn("auth-migration", "[auth-migration] Failed to seed shared auth store, keeping legacy tokens for retry:", seeded.error);
      return;
    }
  }
  for (const key of kLegacyKeys) localStorage.removeItem(key);
}

export function AuthProviderGate({ children, remountOnAuthBroadcast = false }: { children: ReactNode; remountOnAuthBroadcast?: boolean }) {
  const [migrated, setMigrated] = useState(false);
  const [generation, setGeneration] = useState(0);
  const lastBroadcast = useRef<boolean | null>(null);

  useEffect(() => {
    void migrateLegacyTokens().finally(() => setMigrated(true));
  }, []);
  useEffect(() => onStoredSession(() => setGeneration((g) => g + 1)), []);
  useEffect(() => {
    if (!remountOnAuthBroadcast) return;
    return listenSafely("auth-state-changed", ({ payload }) => {
      if (typeof payload?.isAuthenticated !== "boolean") return;
      const changed = lastBroadcast.current !== null && lastBroadcast.current !== payload.isAuthenticated;
      lastBroadcast.current = payload.isAuthenticated;
      if (changed) setGeneration((g) => g + 1);
    });
  }, [remountOnAuthBroadcast]);

  return (
    <QueryClientProvider client={windowQueryClient()}>
      {migrated ? (
        <ConvexAuthProvider key={generation} client={hostedClient()} storage={tokenStorage} storageNamespace={kAuthStorageNamespace}>
          {children}
        </ConvexAuthProvider>
      ) : null}
    </QueryClientProvider>
  );
}
