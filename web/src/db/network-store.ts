// The network state of a window and the sync it drives: at start-up when anything is pending, and
// 2000 ms after the network comes back.

import { create, type StoreApi, type UseBoundStore } from "zustand";
import type { SyncResult, SyncService } from "./sync-service";

export const kSyncDebounceMs = 2000;
export const kNetworkPollMs = 10_000;

export interface NetworkState {
  isOnline: boolean;
  isSyncing: boolean;
  hasNetworkError: boolean;
  lastChangedAt: number | null;
  lastSyncAt: number | null;
  pendingNotes: number;
  pendingUsage: number;
  initialize(): Promise<void>;
  setOnline(value: boolean): void;
  setNetworkError(value: boolean): void;
  refreshPendingCounts(): Promise<void>;
  triggerSync(): Promise<SyncResult | undefined>;
}

export interface NetworkDeps {
  /** The sync service, loaded on first use. */
  syncService(): Promise<SyncService>;
  browserOnline(): boolean | undefined;
  /** Subscribes to the browser's "online" and "offline" events; answers the unsubscribe. */
  onBrowserChange(handler: (online: boolean) => void): () => void;
  /** The query cache's own online state. */
  setQueryOnline(online: boolean): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  now(): number;
  log(level: "info" | "warn" | "error", message: string, ...values: unknown[]): void;
  /** The module-level flag for code outside the interface. */
  setModuleOnline(online: boolean): void;
}

/** The window's one network store: a hook for the pages and, through its `getState`, for code outside them. */
export function createNetworkStore(deps: NetworkDeps): UseBoundStore<StoreApi<NetworkState>> {
  let syncTimer: unknown = null;
  let undo: (() => void) | null = null;

  return create<NetworkState>()((set, get) => ({
    isOnline: deps.browserOnline() ?? true,
    isSyncing: false,
    hasNetworkError: false,
    lastChangedAt: null,
    lastSyncAt: null,
    pendingNotes: 0,
    pendingUsage: 0,

    async initialize() {
      undo?.();
      undo = null;
      const unsubscribe = deps.onBrowserChange((online) => get().setOnline(online));
      const poll = deps.setInterval(() => {
        const online = deps.browserOnline() ?? true;
        deps.setQueryOnline(online);
        if (online !== get().isOnline) {
          deps.log("info", "[network-store] Poll detected network change:", online ? "online" : "offline");
          get().setOnline(online);
        }
      }, kNetworkPollMs);
      undo = () => {
        unsubscribe();
        deps.clearInterval(poll);
      };
      await get().refreshPendingCounts();
      if (get().isOnline) {
        const sync = await deps.syncService();
        if (await sync.hasPendingItems().catch(() => false)) {
          deps.log("info", "[network-store] Has pending items on startup, triggering sync");
          void get().triggerSync();
        }
      }
    },

    setOnline(value) {
      const was = get().isOnline;
      set({ isOnline: value, lastChangedAt: deps.now() });
      deps.setModuleOnline(value);
      if (syncTimer !== null) deps.clearTimer(syncTimer);
      syncTimer = null;
      if (!was && value) {
        deps.log("info", "[network-store] Came back online, scheduling sync in", kSyncDebounceMs, "ms");
        syncTimer = deps.setTimer(() => {
          syncTimer = null;
          if (!get().isOnline) return;
          deps.log("info", "[network-store] Debounce completed, triggering sync");
          void get().triggerSync();
        }, kSyncDebounceMs);
      }
    },

    setNetworkError: (value) => set({ hasNetworkError: value }),

    async refreshPendingCounts() {
      try {
        const counts = await (await deps.syncService()).getPendingCounts();
        set({ pendingNotes: counts.notes, pendingUsage: counts.usage });
      } catch (e) {
        deps.log("warn", "[network-store] Failed to refresh pending counts:", e);
      }
    },

    async triggerSync() {
      if (get().isSyncing || !get().isOnline) return undefined;
      set({ isSyncing: true });
      try {
        const result = await (await deps.syncService()).runSync();
        set({ lastSyncAt: deps.now() });
        await get().refreshPendingCounts();
        deps.log("info", "[network-store] Sync completed:", result);
        return result;
      } catch (e) {
        deps.log("error", "[network-store] Sync failed:", e);
        return undefined;
      } finally {
        set({ isSyncing: false });
      }
    },
  }));
}
