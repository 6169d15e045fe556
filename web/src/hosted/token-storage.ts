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

/** A command failure is thrown with the command's own text. */
export const tokenStorage = {
  async getItem(key: string): Promise<string | null> {
    return unwrap(await nativeCommands.authStorageGet(key));
  },
  async setItem(key: string, value: string): Promise<void> {
    unwrap(await nativeCommands.authStorageSet(key, value));
  },
  async removeItem(key: string): Promise<void> {
    unwrap(await nativeCommands.authStorageRemove(key));
  },
};
