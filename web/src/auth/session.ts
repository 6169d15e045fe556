// Storing the session the back end's sign-in handed over, where the authentication library reads it.

import { nativeCommands } from "../bindings/commands.generated";
import { unwrap } from "../client/invoke";
import { kRefreshTokenKey, kSessionTokenKey } from "../hosted/token-storage";

const listeners = new Set<() => void>();

/** Called after every stored session; answers the unsubscribe. */
export function onStoredSession(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The refresh token first, then the session token; then every listener hears of it. */
export async function storeCentralSession({ authToken, refreshToken }: { authToken: string; refreshToken: string }): Promise<void> {
  unwrap(await nativeCommands.authStorageSet(kRefreshTokenKey, refreshToken));
  unwrap(await nativeCommands.authStorageSet(kSessionTokenKey, authToken));
  for (const l of [...listeners]) l();
}
