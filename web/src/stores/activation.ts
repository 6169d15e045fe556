// The activation record: what the contract events were derived from, kept per installation so
// that each is sent once.

import { create } from "zustand";
import { persist } from "zustand/middleware";
import { z } from "zod";
import { isPlainObject, persistedEntry } from "./persisted";

const kEntries = ["fresh_install", "reopened", "signed_out"] as const;
const kPermissions = ["accessibility", "microphone", "screen_recording"] as const;
const kStatuses = ["denied", "granted", "not_determined"] as const;
const kSetupItems = [
  "dictionary_word",
  "invite_link_created",
  "meeting_audio_permission",
  "persona_changed",
  "snippet",
  "team_member_joined",
  "team_note_created",
  "team_workspace_created",
] as const;
const kSteps = ["dictation_test_passed", "get_started", "permissions_granted", "signed_in", "tour_completed"] as const;

export type OnboardingEntry = (typeof kEntries)[number];
export type PermissionName = (typeof kPermissions)[number];
export type PermissionStatus = (typeof kStatuses)[number];
export type SetupItem = (typeof kSetupItems)[number];
export type OnboardingStep = (typeof kSteps)[number];
export type ActivationType = "three_insertions_two_contexts" | "team_second_member_active";

const isoOrNull = z.string().nullable();
const kRecordShape = z.object({
  firstLaunchAt: z.string(),
  firstValueAt: isoOrNull,
  onboardingStartedAt: isoOrNull,
  productionActivatedAt: isoOrNull,
  teamActivatedAt: isoOrNull,
  actionDays: z.record(z.string(), z.number()),
  actionContexts: z.array(z.string()),
  onboardingEntriesSent: z.array(z.enum(kEntries)),
  permissionsRequested: z.array(z.enum(kPermissions)),
  permissionStatus: z.partialRecord(z.enum(kPermissions), z.enum(kStatuses)),
  setupItemsDone: z.array(z.enum(kSetupItems)),
  stepsSent: z.array(z.enum(kSteps)),
  setupListDismissed: z.boolean(),
  teamGoLiveDismissed: z.array(z.string()),
});
export type ActivationRecord = z.infer<typeof kRecordShape>;
const kStoredShape = kRecordShape.partial();

export function defaultActivationRecord(now: Date = new Date()): ActivationRecord {
  return {
    firstLaunchAt: now.toISOString(),
    firstValueAt: null,
    onboardingStartedAt: null,
    productionActivatedAt: null,
    teamActivatedAt: null,
    actionDays: {},
    actionContexts: [],
    onboardingEntriesSent: [],
    permissionsRequested: [],
    permissionStatus: {},
    setupItemsDone: [],
    stepsSent: [],
    setupListDismissed: false,
    teamGoLiveDismissed: [],
  };
}

/** Stored fields laid over the defaults only when every one has its type; else the defaults. */
export function readBackActivation<S extends ActivationRecord>(stored: unknown, current: S): S {
  if (!isPlainObject(stored)) return current;
  const parsed = kStoredShape.safeParse(stored);
  return parsed.success ? { ...current, ...parsed.data } : current;
}

/** The local date as year-month-day. */
export function localDay(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export interface ActivationActions {
  markOnboardingStarted(): void;
  markOnboardingEntry(entry: OnboardingEntry): boolean;
  markStep(step: OnboardingStep): boolean;
  markSetupItem(item: SetupItem): boolean;
  markFirstValue(): boolean;
  markProductionActivated(type: ActivationType): boolean;
  markPermissionRequested(p: PermissionName): void;
  hasRequestedPermission(p: PermissionName): boolean;
  hasSentStep(step: OnboardingStep): boolean;
  lastPermissionStatus(p: PermissionName): PermissionStatus | undefined;
  setPermissionStatus(p: PermissionName, s: PermissionStatus): void;
  recordInsertion(i: { day: string; targetApp: string | null | undefined }): { distinctApps: number; distinctDays: number; insertions: number };
  secondsSinceOnboardingStarted(): number;
  dismissSetupList(): void;
  dismissTeamGoLive(id: string): void;
}

export type ActivationState = ActivationRecord & ActivationActions;

const pickRecord = (s: ActivationState): ActivationRecord => {
  const out = {} as Record<string, unknown>;
  for (const k of Object.keys(kRecordShape.shape)) out[k] = (s as unknown as Record<string, unknown>)[k];
  return out as ActivationRecord;
};

export function createActivationStore(now: () => Date = () => new Date()) {
  return create<ActivationState>()(
    persist(
      (set, get) => {
        // Adds a value to a list field once; true when it was new.
        const addOnce = <K extends "onboardingEntriesSent" | "stepsSent" | "setupItemsDone" | "permissionsRequested" | "teamGoLiveDismissed">(
          field: K,
          value: ActivationRecord[K][number],
        ): boolean => {
          const list = get()[field] as readonly string[];
          if (list.includes(value)) return false;
          set({ [field]: [...list, value] } as Partial<ActivationState>);
          return true;
        };
        const markTime = (field: "firstValueAt" | "productionActivatedAt" | "teamActivatedAt" | "onboardingStartedAt") => {
          if (get()[field] !== null) return false;
          set({ [field]: now().toISOString() } as Partial<ActivationState>);
          return true;
        };
        return {
          ...defaultActivationRecord(now()),
          markOnboardingStarted: () => void markTime("onboardingStartedAt"),
          markOnboardingEntry: (entry) => addOnce("onboardingEntriesSent", entry) || entry === "reopened",
          markStep: (step) => addOnce("stepsSent", step),
          markSetupItem: (item) => addOnce("setupItemsDone", item),
          markFirstValue: () => markTime("firstValueAt"),
          markProductionActivated: (type) => markTime(type === "team_second_member_active" ? "teamActivatedAt" : "productionActivatedAt"),
          markPermissionRequested: (p) => void addOnce("permissionsRequested", p),
          hasRequestedPermission: (p) => get().permissionsRequested.includes(p),
          hasSentStep: (step) => get().stepsSent.includes(step),
          lastPermissionStatus: (p) => get().permissionStatus[p],
          setPermissionStatus: (p, s) => set({ permissionStatus: { ...get().permissionStatus, [p]: s } }),
          recordInsertion: ({ day, targetApp }) => {
            const days = { ...get().actionDays, [day]: (get().actionDays[day] ?? 0) + 1 };
            const contexts = targetApp && !get().actionContexts.includes(targetApp) ? [...get().actionContexts, targetApp] : get().actionContexts;
            set({ actionDays: days, actionContexts: contexts });
            return {
              distinctApps: contexts.length,
              distinctDays: Object.keys(days).length,
              insertions: Object.values(days).reduce((a, b) => a + b, 0),
            };
          },
          secondsSinceOnboardingStarted: () => {
            const started = Date.parse(get().onboardingStartedAt ?? "");
            return Number.isNaN(started) ? 0 : Math.max(0, Math.floor((now().getTime() - started) / 1000));
          },
          dismissSetupList: () => set({ setupListDismissed: true }),
          dismissTeamGoLive: (id) => void addOnce("teamGoLiveDismissed", id),
        };
      },
      persistedEntry<ActivationState, ActivationRecord>("zarn-analytics", pickRecord, readBackActivation, 1),
    ),
  );
}

/** Reads the record back and writes it again, so the first start's time is kept from the first read. */
export async function rehydrateActivation(store: ReturnType<typeof createActivationStore> = useAnalyticsStore): Promise<void> {
  await store.persist.rehydrate();
  store.setState({ firstLaunchAt: store.getState().firstLaunchAt });
}

export const useAnalyticsStore = createActivationStore();
