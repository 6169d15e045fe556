// One local-storage entry per persisted store: {state, version}, read back through the store's
// own validating merge. Stores are read back by the window's hydrator, never on import, so every
// window reads them at one moment.

import { createJSONStorage, type PersistOptions } from "zustand/middleware";

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/** The persist options of a store: its entry, the fields it writes and its read-back. */
export function persistedEntry<S, P extends Partial<S>>(
  name: string,
  pick: (state: S) => P,
  readBack: (stored: unknown, current: S) => S,
  version = 0,
): PersistOptions<S, P> {
  return {
    name,
    version,
    storage: createJSONStorage<P>(() => localStorage),
    partialize: pick,
    merge: (stored, current) => readBack(stored, current),
    skipHydration: true,
  };
}

/** Lays the stored fields over the defaults (the read-back of the simple stores). */
export function layOver<S>(stored: unknown, current: S): S {
  return isPlainObject(stored) ? { ...current, ...stored } : current;
}
