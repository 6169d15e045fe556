// The account: the signed-in user in `useAuthStore`, the current workspace in
// `useWorkspaceStore`, the two read-and-cleared sign-out flags, and `logout`.

import { create } from "zustand";
import { persist } from "zustand/middleware";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { emit } from "../client/events";
import { setAccountSignedIn } from "../hosted/gate";
import { windowQueryClient } from "../hosted/query-cache";
import { registerBaseSuperProperties, reset as resetAnalytics, track } from "../bootstrap/analytics";
import { isPlainObject, persistedEntry } from "./persisted";
import { kDefaultPersonaSettings, useSettingsStore } from "./settings";
import { useDictionaryWordStore, useSnippetStore } from "./simple";
import type { ProfileType } from "../ui/settings-labels";

export type { ProfileType };

export interface UserRecord {
  id: string;
  email: string;
  name: string;
  avatarUrl?: string | null;
  bio?: string | null;
  role?: string | null;
  hasDebugAccess?: boolean;
  centralSubject?: string | null;
  userNumber?: number | null;
  workspaceId?: string;
  createdAt?: string | null;
  updatedAt?: string | null;
  profileType: ProfileType | null;
  lowercaseMode: boolean;
  readabilityMode: boolean;
  rambleMode: boolean;
  spokenPunctuationMode: boolean;
}

export interface Workspace {
  id: string;
  name: string;
  type: "PERSONAL" | "TEAM";
  owner: { id: string; name: string; email: string; avatarUrl: string | null };
  _count: { members: number };
}

const kProfileTypes = ["default", "designer", "developer", "finance", "marketing"];

function isoOf(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const ms = value instanceof Date ? value.getTime() : typeof value === "number" ? value : Date.parse(String(value));
  return Number.isNaN(ms) ? null : new Date(ms).toISOString();
}

/** A user record as the front end keeps it: the e-mail's local part when the name is empty. */
export function normaliseUser(raw: Record<string, unknown>): UserRecord {
  const email = typeof raw.email === "string" ? raw.email : "";
  const name = typeof raw.name === "string" && raw.name.trim() ? raw.name : email.split("@")[0];
  const user: UserRecord = {
    ...(raw as object),
    id: String(raw.id ?? raw._id ?? ""),
    email,
    name,
    createdAt: isoOf(raw.createdAt),
    updatedAt: isoOf(raw.updatedAt),
    profileType: kProfileTypes.includes(raw.profileType as string) ? (raw.profileType as ProfileType) : null,
    lowercaseMode: raw.lowercaseMode === true,
    readabilityMode: raw.readabilityMode === true,
    rambleMode: raw.rambleMode === true,
    spokenPunctuationMode: raw.spokenPunctuationMode === true,
  };
  if (raw.workspaceId === null || raw.workspaceId === undefined) delete user.workspaceId;
  delete (user as unknown as Record<string, unknown>)._id;
  return user;
}

export function normaliseWorkspace(raw: Record<string, unknown>): Workspace {
  const owner = (isPlainObject(raw.owner) ? raw.owner : {}) as Record<string, unknown>;
  const count = (isPlainObject(raw._count) ? raw._count : {}) as Record<string, unknown>;
  return {
    id: String(raw.id ?? raw._id ?? ""),
    name: String(raw.name ?? ""),
    type: raw.type === "TEAM" ? "TEAM" : "PERSONAL",
    owner: {
      id: String(owner.id ?? ""),
      name: String(owner.name ?? ""),
      email: String(owner.email ?? ""),
      avatarUrl: typeof owner.avatarUrl === "string" ? owner.avatarUrl : null,
    },
    _count: { members: typeof count.members === "number" ? count.members : 0 },
  };
}

/** The stored current one, else the first personal one, else the first. */
export function chooseWorkspace(workspaces: Workspace[], currentId: string | null | undefined): Workspace | undefined {
  return workspaces.find((w) => w.id === currentId) ?? workspaces.find((w) => w.type === "PERSONAL") ?? workspaces[0];
}

// The current workspace id for the hosted calls of the pages, following every set, clear and read-back.
let currentWorkspaceId: string | null = null;

export function requireWorkspaceId(): string {
  if (!currentWorkspaceId) throw new Error("No workspace selected");
  return currentWorkspaceId;
}

interface WorkspaceState {
  currentWorkspace: Workspace | null;
  personalWorkspaceId: string | null;
  setCurrentWorkspace(w: Workspace): void;
  clearCurrentWorkspace(): void;
  setPersonalWorkspaceId(id: string | null): void;
}

export function readBackWorkspace(stored: unknown, current: WorkspaceState): WorkspaceState {
  const defaults = { ...current, currentWorkspace: null, personalWorkspaceId: null };
  try {
    if (!isPlainObject(stored) || !("currentWorkspace" in stored)) return defaults;
    const w = stored.currentWorkspace;
    const personal = typeof stored.personalWorkspaceId === "string" ? stored.personalWorkspaceId : null;
    if (w === null) return { ...current, currentWorkspace: null, personalWorkspaceId: personal };
    if (!isPlainObject(w) || typeof w.id !== "string") {
      logger.warn("workspace-store", "[workspace-store] Invalid persisted workspace, using defaults");
      return defaults;
    }
    return { ...current, currentWorkspace: w as unknown as Workspace, personalWorkspaceId: personal };
  } catch {
    logger.warn("workspace-store", "[workspace-store] Failed to merge persisted state, using defaults");
    return defaults;
  }
}

export const useWorkspaceStore = create<WorkspaceState>()(
  persist(
    (set) => ({
      currentWorkspace: null,
      personalWorkspaceId: null,
      setCurrentWorkspace: (w) => set({ currentWorkspace: w }),
      clearCurrentWorkspace: () => set({ currentWorkspace: null }),
      setPersonalWorkspaceId: (id) => set({ personalWorkspaceId: id }),
    }),
    persistedEntry("zarn-workspace", (s) => ({ currentWorkspace: s.currentWorkspace, personalWorkspaceId: s.personalWorkspaceId }), readBackWorkspace),
  ),
);
useWorkspaceStore.subscribe((s) => (currentWorkspaceId = s.currentWorkspace?.id ?? null));

// Read and cleared by their one reader.
let requestedSignOut = false;
let sessionExpired = false;
export const signOutFlags = {
  requestSignOut: (v = true) => void (requestedSignOut = v),
  takeRequestedSignOut: () => {
    const v = requestedSignOut;
    requestedSignOut = false;
    return v;
  },
  markSessionExpired: () => void (sessionExpired = true),
  takeSessionExpired: () => {
    const v = sessionExpired;
    sessionExpired = false;
    return v;
  },
};

export interface AuthState {
  isAuthenticated: boolean;
  user: UserRecord | null;
  isWorkspaceOwner: boolean;
  workspaceName: string | null;
  workerToken: string | null;
  workerTokenOwnerIdentity: string | null;
  setAuthenticated(v: boolean): void;
  syncAuthenticatedFromStorage(v: boolean): void;
  setUser(fields: Partial<UserRecord>): void;
  setIsWorkspaceOwner(v: boolean): void;
  setWorkspaceName(v: string | null): void;
  setWorkerToken(token: string | null, ownerIdentity: string | null): Promise<void>;
  logout(): Promise<void>;
}

export function readBackAuth(stored: unknown, current: AuthState): AuthState {
  const defaults: AuthState = { ...current, isAuthenticated: false, isWorkspaceOwner: false, user: null, workspaceName: null };
  try {
    if (!isPlainObject(stored)) return defaults;
    const out = { ...defaults };
    if (typeof stored.isAuthenticated === "boolean") out.isAuthenticated = stored.isAuthenticated;
    if (typeof stored.isWorkspaceOwner === "boolean") out.isWorkspaceOwner = stored.isWorkspaceOwner;
    if (typeof stored.workspaceName === "string" || stored.workspaceName === null) out.workspaceName = stored.workspaceName;
    const u = stored.user;
    if (u === null || (isPlainObject(u) && (u.id === undefined || typeof u.id === "string"))) out.user = u as UserRecord | null;
    return out;
  } catch {
    logger.warn("auth-store", "[auth-store] Failed to merge persisted state, using defaults");
    return defaults;
  }
}

/** What a change of account leaves behind: cached vocabulary, snippets, workspace and queries. */
function clearAccountCaches(): void {
  useSnippetStore.getState().clear();
  useDictionaryWordStore.getState().clear();
  useWorkspaceStore.getState().clearCurrentWorkspace();
  useSettingsStore.getState().setTranscriptionPersonaSettings({ ...kDefaultPersonaSettings });
  windowQueryClient().clear();
}

const emitAuthState = (isAuthenticated: boolean) =>
  emit("auth-state-changed", { isAuthenticated }).catch((e: unknown) => logger.warn("auth-store", "Failed to emit auth-state-changed", e));

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => ({
      isAuthenticated: false,
      user: null,
      isWorkspaceOwner: false,
      workspaceName: null,
      workerToken: null,
      workerTokenOwnerIdentity: null,
      setAuthenticated: (v) => {
        const was = get().isAuthenticated;
        set({ isAuthenticated: v });
        if (!was && v) clearAccountCaches();
        void emitAuthState(v);
      },
      syncAuthenticatedFromStorage: (v) => {
        if (get().isAuthenticated === v) return;
        set({ isAuthenticated: v });
        void emitAuthState(v);
      },
      setUser: (fields) => set({ user: { ...(get().user ?? ({} as UserRecord)), ...fields } }),
      setIsWorkspaceOwner: (v) => set({ isWorkspaceOwner: v }),
      setWorkspaceName: (v) => set({ workspaceName: v }),
      setWorkerToken: async (token, ownerIdentity) => {
        const userId = get().user?.id;
        const result = await nativeCommands.setWorkerToken(token, ownerIdentity);
        if (result.status === "error") throw new Error(result.error);
        if (!get().isAuthenticated || get().user?.id !== userId) throw new Error("Account changed while preparing transcription");
        set({ workerToken: token, workerTokenOwnerIdentity: ownerIdentity });
      },
      logout: async () => {
        track({ event: "user_logged_out", properties: { workspaceId: useWorkspaceStore.getState().currentWorkspace?.id ?? null } });
        resetAnalytics();
        registerBaseSuperProperties();
        set({ isAuthenticated: false, isWorkspaceOwner: false, user: null, workerToken: null, workerTokenOwnerIdentity: null, workspaceName: null });
        try {
          const r = await nativeCommands.setWorkerToken(null, null);
          if (r.status === "error") logger.debug("auth-store", "[auth-store] Failed to clear worker token in backend:", r.error);
        } catch (e) {
          logger.warn("auth-store", "Failed to clear native worker token", e);
        }
        clearAccountCaches();
        void emitAuthState(false);
        try {
          const r = await nativeCommands.hideFloatingBar();
          if (r.status === "error") logger.error("auth-store", "[auth-store] Failed to hide floating bar:", r.error);
        } catch (e) {
          logger.warn("auth-store", "Failed to hide floating bar", e);
        }
      },
    }),
    persistedEntry(
      "zarn-auth",
      (s) => ({ isAuthenticated: s.isAuthenticated, isWorkspaceOwner: s.isWorkspaceOwner, user: s.user, workspaceName: s.workspaceName }),
      readBackAuth,
    ),
  ),
);
// The query gate follows the account state.
useAuthStore.subscribe((s) => setAccountSignedIn(s.isAuthenticated));
