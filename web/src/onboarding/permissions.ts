// The permissions the onboarding page checks and asks for: one table of them, the check that
// stores and records what the shell answers, and the request that falls back to the system's
// settings pane when the shell cannot ask.

import { useEffect, useState, useSyncExternalStore } from "react";
import { applyPermissionOutcome, setupItem, stepCompleted } from "../analytics/contract";
import { useAnalyticsStore, type PermissionName } from "../stores/activation";
import { toasts } from "../ui/toasts";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands, type PluginCommand } from "../client/plugin-commands";
import { usePermissionsStore, type PermissionsGranted } from "../stores/simple";

export type PermissionId = keyof PermissionsGranted;
export type PermissionStatus = "pending" | "granted";
export type Statuses = Record<PermissionId, PermissionStatus>;

interface PermissionEntry {
  /** The name in logs and the activation record. */
  name: PermissionName;
  check: PluginCommand;
  request: PluginCommand;
  /** The system settings pane opened when the request fails. */
  settingsPath: string;
}

const kPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_";

export const kPermissions: Record<PermissionId, PermissionEntry> = {
  microphone: {
    name: "microphone",
    check: pluginCommands.checkMicrophonePermission,
    request: pluginCommands.requestMicrophonePermission,
    settingsPath: `${kPane}Microphone`,
  },
  accessibility: {
    name: "accessibility",
    check: pluginCommands.checkAccessibilityPermission,
    request: pluginCommands.requestAccessibilityPermission,
    settingsPath: `${kPane}Accessibility`,
  },
  screenRecording: {
    name: "screen_recording",
    check: pluginCommands.checkScreenRecordingPermission,
    request: pluginCommands.requestScreenRecordingPermission,
    settingsPath: `${kPane}ScreenCapture`,
  },
};

const kIds = Object.keys(kPermissions) as PermissionId[];
const kLog = "onboarding";
export const kPollMs = 2000;
export const kRecheckMs = 1000;

export const essentialsGranted = (s: Statuses) => s.microphone === "granted" && s.accessibility === "granted";

function storedStatuses(): Statuses {
  const g = usePermissionsStore.getState().permissionsGranted;
  return Object.fromEntries(kIds.map((id) => [id, g[id] ? "granted" : "pending"])) as Statuses;
}

export interface PermissionSnapshot {
  statuses: Statuses;
  requesting: PermissionId | null;
  /** This page's first check has answered: until then the statuses are the stored ones, which may be stale. */
  checked: boolean;
}

/**
 * One page's view of the permissions: it reads them on start, again after every change and, while
 * polling, every two seconds until both essentials are granted; it starts keyboard monitoring once,
 * as soon as accessibility is there.
 */
export class PermissionChecker {
  private snap: PermissionSnapshot = { statuses: storedStatuses(), requesting: null, checked: false };
  private listeners = new Set<() => void>();
  private alive = false;
  private polling = false;
  private poll: ReturnType<typeof setInterval> | undefined;
  private backendStarted = false;

  readonly subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  };
  readonly snapshot = () => this.snap;

  start(): void {
    this.alive = true;
    void this.check();
    this.schedulePoll();
  }

  dispose(): void {
    this.alive = false;
    this.schedulePoll();
  }

  setPolling(on: boolean): void {
    this.polling = on;
    this.schedulePoll();
  }

  async check(): Promise<void> {
    try {
      const answers = await Promise.all(kIds.map((id) => invokePlugin<boolean>(kPermissions[id].check)));
      const next = Object.fromEntries(kIds.map((id, i) => [id, answers[i] === true ? "granted" : "pending"])) as Statuses;
      logger.info(kLog, "Permission check results:", next);
      if (!this.alive) return;
      const changed = kIds.some((id) => this.snap.statuses[id] !== next[id]);
      if (changed || !this.snap.checked) this.update({ statuses: next, checked: true });
      const store = usePermissionsStore.getState();
      for (const id of kIds) {
        store.setPermission(id, next[id] === "granted");
        applyPermissionOutcome(kPermissions[id].name, next[id] === "granted");
      }
      if (essentialsGranted(next)) stepCompleted("permissions_granted");
      if (next.screenRecording === "granted") setupItem("meeting_audio_permission");
      if (next.accessibility === "granted" && !this.backendStarted) await this.startBackend();
      if (changed) void this.check();
    } catch (e) {
      logger.error(kLog, "Failed to check permissions:", e);
      // A shell that cannot answer leaves the stored statuses as the best there is.
      if (this.alive && !this.snap.checked) this.update({ checked: true });
    }
  }

  /** One request at a time; a refused request opens the permission's settings pane instead. */
  async request(id: PermissionId): Promise<void> {
    if (this.snap.requesting !== null) return;
    this.update({ requesting: id });
    const entry = kPermissions[id];
    try {
      await invokePlugin(entry.request);
    } catch (e) {
      logger.error(kLog, `Failed to request ${entry.name} permission:`, e);
      await openSettingsPane(entry.settingsPath);
    }
    useAnalyticsStore.getState().markPermissionRequested(entry.name);
    await new Promise((r) => setTimeout(r, kRecheckMs));
    await this.check();
    this.update({ requesting: null });
  }

  /** Starts keyboard monitoring unless this page has; an error answer is logged, a throw propagates. */
  async startBackend(): Promise<void> {
    if (this.backendStarted) return;
    const r = await nativeCommands.initializeBackend(false);
    if (r.status === "error") return void logger.error(kLog, "Failed to initialize keyboard monitor:", r.error);
    this.backendStarted = true;
    logger.info(kLog, "Keyboard monitor initialized after accessibility permission granted");
  }

  private update(part: Partial<PermissionSnapshot>): void {
    this.snap = { ...this.snap, ...part };
    this.listeners.forEach((fn) => fn());
  }

  private schedulePoll(): void {
    const want = this.alive && this.polling;
    if (want && this.poll === undefined) this.poll = setInterval(() => void (essentialsGranted(this.snap.statuses) || this.check()), kPollMs);
    if (!want && this.poll !== undefined) {
      clearInterval(this.poll);
      this.poll = undefined;
    }
  }
}

export interface PermissionFlow extends PermissionSnapshot {
  checker: PermissionChecker;
}

/** `poll`: the permissions step is showing. */
export function usePermissionFlow(poll: boolean): PermissionFlow {
  const [checker] = useState(() => new PermissionChecker());
  useEffect(() => {
    checker.start();
    return () => checker.dispose();
  }, [checker]);
  useEffect(() => checker.setPolling(poll), [checker, poll]);
  const snap = useSyncExternalStore(checker.subscribe, checker.snapshot);
  return { ...snap, checker };
}

async function openSettingsPane(path: string): Promise<void> {
  try {
    const r = await nativeCommands.openSystemSettings(path);
    if (r.status === "ok") return;
    logger.error(kLog, "Failed to open system settings:", r.error);
  } catch (e) {
    logger.error(kLog, "Failed to open system settings:", e);
  }
  toasts.error("Failed to open system settings");
}
