// The authentication library's token storage: the back end's account-token store, so every window
// and the back end see one session.

import { nativeCommands } from "../bindings/commands.generated";
import { unwrap } from "../client/invoke";

export const kAuthStorageNamespace = "zarn-desktop-auth";

/** The library's key for one of its entries: "<key>_<namespace without non-alphanumerics>". */
export function authStorageKey(key: string, namespace: string = kAuthStorageNamespace): string {
  return `${key}_${namespace.replace(/[^a-zA-Z0-9]/g, "")}`;
}

export const kSessionTokenKey = authStorageKey("__convexAuthJWT");
export const kRefreshTokenKey = authStorageKey("__convexAuthRefreshToken");

/**
 * The library's storage over the account-token store. A command failure is thrown with the
 * command's own text.
 *
 * The library refreshes the session (read the refresh token, redeem it, write both tokens) without
 * regard to a sign-out running meanwhile, so a refresh that read its token before the sign-out
 * removed the session would write a live session back after it. Refreshes run one at a time per
 * window, so the latest read of the refresh token belongs to the refresh that writes next: its
 * writes are dropped when the session was removed after that read, and the sign-out stands.
 */
export class SessionTokenStorage {
  private removals = 0;
  private removalsAtRefreshRead = 0;

  async getItem(key: string): Promise<string | null> {
    if (key === kRefreshTokenKey) this.removalsAtRefreshRead = this.removals;
    return unwrap(await nativeCommands.authStorageGet(key));
  }
  async setItem(key: string, value: string): Promise<void> {
    const session = key === kSessionTokenKey || key === kRefreshTokenKey;
    if (session && this.removalsAtRefreshRead !== this.removals) return;
    unwrap(await nativeCommands.authStorageSet(key, value));
  }
  async removeItem(key: string): Promise<void> {
    if (key === kSessionTokenKey) this.removals += 1;
    unwrap(await nativeCommands.authStorageRemove(key));
  }
}

export const tokenStorage = new SessionTokenStorage();
