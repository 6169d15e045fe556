// The small persisted stores: permissions, the onboarding intent, debug mode, and the per-workspace
// snippet and vocabulary caches.

import { create } from "zustand";
import { persist } from "zustand/middleware";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { isPlainObject, layOver, persistedEntry } from "./persisted";

export interface PermissionsGranted {
  accessibility: boolean;
  microphone: boolean;
  screenRecording: boolean;
}

interface PermissionsState {
  hasCompletedOnboarding: boolean;
  permissionsGranted: PermissionsGranted;
  setOnboardingCompleted(v: boolean): void;
  setPermission(name: keyof PermissionsGranted, v: boolean): void;
}

export const usePermissionsStore = create<PermissionsState>()(
  persist(
    (set, get) => ({
      hasCompletedOnboarding: false,
      permissionsGranted: { accessibility: false, microphone: false, screenRecording: false },
      setOnboardingCompleted: (v) => set({ hasCompletedOnboarding: v }),
      setPermission: (name, v) => set({ permissionsGranted: { ...get().permissionsGranted, [name]: v } }),
    }),
    persistedEntry("zarn-permissions", (s) => ({ hasCompletedOnboarding: s.hasCompletedOnboarding, permissionsGranted: s.permissionsGranted }), layOver),
  ),
);

export type Intent = "messages" | "documents" | "technical" | "meetings";
export type TeamMode = "solo" | "team" | "unknown";

interface IntentState {
  answeredAt: string | null;
  intent: Intent | null;
  teamMode: TeamMode;
  answerIntent(a: { intent: Intent; teamMode: TeamMode }): void;
  skipIntent(): void;
}

export const useIntentStore = create<IntentState>()(
  persist(
    (set) => ({
      answeredAt: null,
      intent: null,
      teamMode: "unknown",
      answerIntent: ({ intent, teamMode }) => set({ intent, teamMode, answeredAt: new Date().toISOString() }),
      skipIntent: () => set({ intent: null, teamMode: "unknown", answeredAt: new Date().toISOString() }),
    }),
    persistedEntry("zarn-intent", (s) => ({ answeredAt: s.answeredAt, intent: s.intent, teamMode: s.teamMode }), layOver),
  ),
);

interface DebugState {
  isDebugEnabled: boolean;
  initializeDebugMode(): Promise<void>;
  setDebugEnabled(v: boolean): Promise<void>;
}

export const useDebugStore = create<DebugState>()(
  persist(
    (set) => ({
      isDebugEnabled: false,
      initializeDebugMode: async () => {
        const result = await nativeCommands.getDebugMode().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
        const enabled = result.status === "ok" && result.data === true;
        if (result.status === "error") logger.error("debug-store", "Failed to get debug mode from backend:", result.error);
        set({ isDebugEnabled: enabled });
        logger.setDebugEnabled(enabled);
      },
      setDebugEnabled: async (v) => {
        set({ isDebugEnabled: v });
        logger.setDebugEnabled(v);
        const result = await nativeCommands.setDebugMode(v);
        if (result.status === "error") logger.error("debug-store", "Failed to sync debug mode with backend:", result.error);
      },
    }),
    persistedEntry("debug-storage", (s) => ({ isDebugEnabled: s.isDebugEnabled }), layOver),
  ),
);

export interface Keyed {
  id: string;
  [field: string]: unknown;
}

/** The map only when every value is a list of objects with a text id; else null. */
export function validWorkspaceMap(value: unknown): Record<string, Keyed[]> | null {
  if (!isPlainObject(value)) return null;
  for (const list of Object.values(value))
    if (!Array.isArray(list) || !list.every((item) => isPlainObject(item) && typeof item.id === "string")) return null;
  return value as Record<string, Keyed[]>;
}

function workspaceMapReadBack<S>(module: string, field: string) {
  return (stored: unknown, current: S): S => {
    if (stored === undefined || stored === null) return current;
    try {
      const map = validWorkspaceMap(isPlainObject(stored) ? stored[field] : undefined);
      if (!map) {
        logger.warn(module, `[${module}] Invalid persisted state, using defaults`);
        return { ...current, [field]: {} };
      }
      return { ...current, [field]: map };
    } catch {
      logger.warn(module, `[${module}] Failed to merge persisted state, using defaults`);
      return { ...current, [field]: {} };
    }
  };
}

interface SnippetState {
  snippetsByWorkspaceId: Record<string, Keyed[]>;
  setSnippetsForWorkspace(a: { workspaceId: string; snippets: Keyed[] }): void;
  clear(): void;
}

export const useSnippetStore = create<SnippetState>()(
  persist(
    (set, get) => ({
      snippetsByWorkspaceId: {},
      setSnippetsForWorkspace: ({ workspaceId, snippets }) => set({ snippetsByWorkspaceId: { ...get().snippetsByWorkspaceId, [workspaceId]: snippets } }),
      clear: () => set({ snippetsByWorkspaceId: {} }),
    }),
    persistedEntry("zarn-snippets", (s) => ({ snippetsByWorkspaceId: s.snippetsByWorkspaceId }), workspaceMapReadBack<SnippetState>("snippet-store", "snippetsByWorkspaceId")),
  ),
);

interface DictionaryWordState {
  dictionaryWordsByWorkspaceId: Record<string, Keyed[]>;
  setDictionaryWordsForWorkspace(a: { workspaceId: string; dictionaryWords: Keyed[] }): void;
  clear(): void;
}

export const useDictionaryWordStore = create<DictionaryWordState>()(
  persist(
    (set, get) => ({
      dictionaryWordsByWorkspaceId: {},
      setDictionaryWordsForWorkspace: ({ workspaceId, dictionaryWords }) =>
        set({ dictionaryWordsByWorkspaceId: { ...get().dictionaryWordsByWorkspaceId, [workspaceId]: dictionaryWords } }),
      clear: () => set({ dictionaryWordsByWorkspaceId: {} }),
    }),
    persistedEntry(
      "zarn-dictionary-words",
      (s) => ({ dictionaryWordsByWorkspaceId: s.dictionaryWordsByWorkspaceId }),
      workspaceMapReadBack<DictionaryWordState>("dictionary-word-store", "dictionaryWordsByWorkspaceId"),
    ),
  ),
);
