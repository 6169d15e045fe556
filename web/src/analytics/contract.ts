// The contract events, derived from the activation record so that each is sent once.

import { logger } from "../bootstrap/logger";
import { trackContract } from "../bootstrap/analytics";
import {
  localDay,
  useAnalyticsStore,
  type ActivationState,
  type OnboardingEntry,
  type OnboardingStep,
  type PermissionName,
  type PermissionStatus,
  type SetupItem,
} from "../stores/activation";
import type { StoreApi } from "zustand";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";

type Store = Pick<StoreApi<ActivationState>, "getState">;
type Send = typeof trackContract;

export interface ContractDeps {
  store: Store;
  send: Send;
  now: () => Date;
}

const kDefaultDeps: ContractDeps = { store: useAnalyticsStore, send: trackContract, now: () => new Date() };

const msOf = (iso: string | null | undefined) => {
  const ms = Date.parse(iso ?? "");
  return Number.isNaN(ms) ? undefined : ms;
};

/** Whole seconds (or days) between an ISO time and now; undefined when the time is unknown. */
function since(iso: string | null | undefined, now: Date, unitMs: number): number | undefined {
  const ms = msOf(iso);
  return ms === undefined ? undefined : Math.max(0, Math.floor((now.getTime() - ms) / unitMs));
}

export function onboardingStarted(entry: OnboardingEntry, d: ContractDeps = kDefaultDeps): void {
  const s = d.store.getState();
  s.markOnboardingStarted();
  if (s.markOnboardingEntry(entry)) d.send("onboarding_started", { entry });
}

export function intentSelected(intent: string, teamMode: string, d: ContractDeps = kDefaultDeps): void {
  d.send("onboarding_intent_selected", { intent, team_mode: teamMode });
}

export function stepCompleted(step: OnboardingStep, d: ContractDeps = kDefaultDeps): void {
  const s = d.store.getState();
  if (s.markStep(step)) d.send("onboarding_step_completed", { seconds_elapsed: s.secondsSinceOnboardingStarted(), step });
}

export function permissionStatus(permission: PermissionName, status: PermissionStatus, d: ContractDeps = kDefaultDeps): void {
  const s = d.store.getState();
  if (s.lastPermissionStatus(permission) === status) return;
  s.setPermissionStatus(permission, status);
  d.send("permission_result", { permission, status });
}

/** Granted → "granted"; never requested → "not_determined"; requested and settled → "denied". */
export function permissionOutcome(granted: boolean, requested: boolean, settled = false): PermissionStatus | undefined {
  if (granted) return "granted";
  if (!requested) return "not_determined";
  return settled ? "denied" : undefined;
}

export function applyPermissionOutcome(permission: PermissionName, granted: boolean, settled = false, d: ContractDeps = kDefaultDeps): void {
  const status = permissionOutcome(granted, d.store.getState().hasRequestedPermission(permission), settled);
  if (status) permissionStatus(permission, status, d);
}

export async function permissionProbe(settled: boolean, d: ContractDeps = kDefaultDeps): Promise<void> {
  let answers: [boolean, boolean, boolean];
  try {
    answers = await Promise.all([
      invokePlugin<boolean>(pluginCommands.checkAccessibilityPermission),
      invokePlugin<boolean>(pluginCommands.checkMicrophonePermission),
      invokePlugin<boolean>(pluginCommands.checkScreenRecordingPermission),
    ]);
  } catch (error) {
    logger.warn("zarn-analytics", "[zarn-analytics] Permission probe failed", error);
    return;
  }
  (["accessibility", "microphone", "screen_recording"] as const).forEach((p, i) => applyPermissionOutcome(p, answers[i], settled, d));
}

export interface PasteOutcome {
  autoPaste: boolean;
  textLength: number;
  outcome: string;
  targetApp?: string | null;
}

export function pasteQualified(p: PasteOutcome, userCreatedAt: string | null | undefined, d: ContractDeps = kDefaultDeps): void {
  if (!p.autoPaste || p.textLength <= 0 || (p.outcome !== "applied" && p.outcome !== "ambiguous")) return;
  const s = d.store.getState();
  const now = d.now();
  if (s.markFirstValue())
    d.send("first_value_completed", {
      seconds_from_first_launch: since(s.firstLaunchAt, now, 1000) ?? 0,
      seconds_from_signup: since(userCreatedAt, now, 1000),
      value_type: "text_inserted",
    });
  const r = s.recordInsertion({ day: localDay(now), targetApp: p.targetApp });
  if (r.insertions >= 3 && (r.distinctApps >= 2 || r.distinctDays >= 2) && s.markProductionActivated("three_insertions_two_contexts"))
    d.send("production_activated", {
      activation_type: "three_insertions_two_contexts",
      days_from_first_launch: since(s.firstLaunchAt, now, 86_400_000) ?? 0,
      days_from_signup: since(userCreatedAt, now, 86_400_000),
    });
}

export function setupItem(item: SetupItem, d: ContractDeps = kDefaultDeps): void {
  if (d.store.getState().markSetupItem(item)) d.send("setup_item_completed", { item });
}

export function teamFigures(
  f: { memberCount: number; noteCount: number; activeMemberCount: number },
  userCreatedAt: string | null | undefined,
  d: ContractDeps = kDefaultDeps,
): void {
  if (f.memberCount >= 2) setupItem("team_member_joined", d);
  if (f.noteCount > 0) setupItem("team_note_created", d);
  const s = d.store.getState();
  const now = d.now();
  if (f.activeMemberCount >= 2 && s.markProductionActivated("team_second_member_active"))
    d.send("production_activated", {
      activation_type: "team_second_member_active",
      days_from_first_launch: since(s.firstLaunchAt, now, 86_400_000) ?? 0,
      days_from_signup: since(userCreatedAt, now, 86_400_000),
    });
}

