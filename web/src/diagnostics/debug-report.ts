// The debug report: what is gathered (each failure named in the collection-errors map and replaced
// by its fallback) and the text composed from it, section by section.

import type { CommandResult } from "../client/invoke";
import type { KeyboardMonitorHealth, SystemInfo } from "../bindings/types.generated";
import type { RecordingRow, UsageRow } from "../db/queries";
import type { SqlRow } from "../db/local-database";
import { redactLogText } from "./redaction";

export const kReportLogLines = 100;

/** Where each part of the report comes from. */
export interface DebugReportSources {
  systemInfo(): Promise<CommandResult<SystemInfo>>;
  runtimeLogs(): Promise<CommandResult<string>>;
  pendingRecordings(): Promise<RecordingRow[]>;
  pendingUsage(): Promise<UsageRow[]>;
  pendingMeetingUploads(): Promise<SqlRow[]>;
  keyboardMonitorHealth(): Promise<CommandResult<KeyboardMonitorHealth>>;
}

export interface GatheredReport {
  systemInfo: SystemInfo | null;
  runtimeLogs: string | null;
  pendingRecordings: RecordingRow[];
  pendingUsage: UsageRow[];
  pendingMeetingUploads: SqlRow[];
  keyboardMonitorHealth: KeyboardMonitorHealth | null;
  collectionErrors: Record<string, string>;
}

/** The window's state at the time of the report. */
export interface ReportContext {
  now: Date;
  rendererVersion: string | null;
  apiUrl: string;
  authStore: { isAuthenticated: boolean; isWorkspaceOwner: boolean; user: unknown; workspaceName: string | null };
  currentUserQuery: unknown;
  workspace: {
    currentWorkspace: unknown;
    personalWorkspace: unknown;
    routeWorkspaceId: string | null;
    workspaceStoreCurrentWorkspace: unknown;
    workspaces: unknown;
  };
  networkStore: {
    hasNetworkError: boolean;
    isOnline: boolean;
    isSyncing: boolean;
    lastChangedAt: number | null;
    lastSyncAt: number | null;
    pendingUsage: number;
  };
  userWorkspaces: unknown;
  /** The raw local-storage entries "zarn-auth", "debug-storage" and "zarn-workspace". */
  localStorage: { auth: string | null; debug: string | null; workspace: string | null };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Key = Exclude<keyof GatheredReport, "collectionErrors">;

/** Gathers every part together; none waits for another, none fails the report. */
export async function gatherDebugReport(sources: DebugReportSources): Promise<GatheredReport> {
  const collectionErrors: Record<string, string> = {};
  const command = async <T>(name: Key, call: () => Promise<CommandResult<T>>): Promise<T | null> => {
    try {
      const r = await call();
      if (r.status === "ok") return r.data;
      collectionErrors[name] = r.error;
    } catch (e) {
      collectionErrors[name] = message(e);
    }
    return null;
  };
  const rows = async <T>(name: Key, call: () => Promise<T[]>): Promise<T[]> => {
    try {
      return await call();
    } catch (e) {
      collectionErrors[name] = message(e);
      return [];
    }
  };
  const [systemInfo, runtimeLogs, pendingRecordings, pendingUsage, pendingMeetingUploads, keyboardMonitorHealth] = await Promise.all([
    command("systemInfo", sources.systemInfo),
    command("runtimeLogs", sources.runtimeLogs),
    rows("pendingRecordings", sources.pendingRecordings),
    rows("pendingUsage", sources.pendingUsage),
    rows("pendingMeetingUploads", sources.pendingMeetingUploads),
    command("keyboardMonitorHealth", sources.keyboardMonitorHealth),
  ]);
  // The map lists the parts in the report's own order, whichever failed first.
  const order: Key[] = ["systemInfo", "runtimeLogs", "pendingRecordings", "pendingUsage", "pendingMeetingUploads", "keyboardMonitorHealth"];
  const ordered: Record<string, string> = {};
  for (const k of order) if (k in collectionErrors) ordered[k] = collectionErrors[k];
  return { systemInfo, runtimeLogs, pendingRecordings, pendingUsage, pendingMeetingUploads, keyboardMonitorHealth, collectionErrors: ordered };
}

const kUnknown = "unknown";
const show = (v: unknown) => (v === undefined || v === null || v === "" ? kUnknown : String(v));
export const gigabytes = (bytes: number | null | undefined) =>
  typeof bytes === "number" && Number.isFinite(bytes) ? `${(bytes / 1073741824).toFixed(2)} GB` : kUnknown;
const iso = (ms: unknown) => (typeof ms === "number" && Number.isFinite(ms) ? new Date(ms).toISOString() : ms === null || ms === undefined ? null : ms);
const json = (v: unknown) => JSON.stringify(v, null, 2);

function parsedEntry(raw: string | null): unknown {
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return { parseError: true, raw };
  }
}

function systemSection(s: SystemInfo | null, context: ReportContext): string[] {
  return [
    "=== SYSTEM INFO ===",
    `App: ${show(s?.appName)} v${show(s?.appVersion)}`,
    `Renderer Version: ${show(context.rendererVersion)}`,
    `API URL: ${show(context.apiUrl)}`,
    `OS: ${show(s?.os)} ${show(s?.osVersion)} (${show(s?.arch)})`,
    `Hostname: ${show(s?.hostname)}`,
    "",
    `CPU: ${show(s?.cpuBrand)} (${show(s?.cpuCount)} cores)`,
    `Memory: ${gigabytes(s?.totalMemory)} total, ${gigabytes(s?.availableMemory)} available`,
    `Zarn Process: ${gigabytes(s?.processMemory)}`,
  ];
}

function keyboardSection(h: KeyboardMonitorHealth | null): string[] {
  const known = <T>(pick: (h: KeyboardMonitorHealth) => T, text: (v: T) => string) => (h ? text(pick(h)) : kUnknown);
  return [
    "=== SHORTCUT / KEYBOARD MONITOR ===",
    `Monitor running: ${known((x) => x.monitorRunning, String)}`,
    `Event tap enabled: ${known((x) => x.tapEnabled, String)}`,
    `Event tap re-enables since launch: ${known((x) => x.tapReenableCount, String)}`,
    `Secure input held by another app: ${known((x) => x.secureInputEnabled, String)}`,
    `Last input event seen: ${known((x) => x.lastEventUnixMs, (v) => (typeof v === "number" ? new Date(v).toISOString() : "never"))}`,
    `Recording blocked: ${known((x) => x.recordingBlocked, String)}`,
    `Recording block reasons: ${known((x) => x.recordingBlockReasons, (v) => (v.length ? v.join(", ") : "none"))}`,
    `Blocked for (seconds): ${known((x) => x.recordingBlockedForSecs, (v) => (typeof v === "number" ? String(v) : "n/a"))}`,
  ];
}

function networkSection(g: GatheredReport, n: ReportContext["networkStore"]): unknown {
  return {
    networkStore: {
      hasNetworkError: n.hasNetworkError,
      isOnline: n.isOnline,
      isSyncing: n.isSyncing,
      lastChangedAt: n.lastChangedAt,
      lastSyncAt: iso(n.lastSyncAt),
      pendingUsage: n.pendingUsage,
    },
    pendingMeetingUploads: g.pendingMeetingUploads.map((r) => ({
      attempt_count: r.attempt_count,
      created_at: iso(r.created_at),
      existing_transcription_id: r.existing_transcription_id,
      id: r.id,
      note_id: r.note_id,
      title: r.title,
      workspace_id: r.workspace_id,
    })),
    pendingRecordings: g.pendingRecordings.map((r) => ({
      audioPathType: /^https?:\/\//i.test(r.audio_path ?? "") ? "url" : "local",
      created_at: r.created_at,
      duration_ms: r.duration_ms,
      id: r.id,
      language: r.language,
      last_sync_attempt: r.last_sync_attempt,
      sync_attempts: r.sync_attempts,
      word_count: r.word_count,
    })),
    pendingUsage: g.pendingUsage.map((r) => ({
      created_at: r.created_at,
      duration_ms: r.duration_ms,
      id: r.id,
      is_private: r.is_private,
      word_count: r.word_count,
    })),
  };
}

/** The report's text: its sections in order, a blank line between them, credentials masked. */
export function composeDebugReport(g: GatheredReport, context: ReportContext): string {
  const logs =
    g.runtimeLogs !== null
      ? g.runtimeLogs
      : `Unable to read runtime logs: ${g.collectionErrors.runtimeLogs ?? kUnknown}`;
  const sections: string[][] = [
    ["=== ZARN DEBUG REPORT ===", `Generated: ${context.now.toISOString()}`],
    systemSection(g.systemInfo, context),
    ["=== DEBUG REPORT COLLECTION ERRORS ===", json(g.collectionErrors)],
    keyboardSection(g.keyboardMonitorHealth),
    ["=== USER CONTEXT ===", json({ authStore: context.authStore, currentUserQuery: context.currentUserQuery ?? null })],
    ["=== WORKSPACE CONTEXT ===", json(context.workspace)],
    ["=== NETWORK AND SYNC STATE ===", json(networkSection(g, context.networkStore))],
    ["=== QUERY CACHE SNAPSHOT ===", json({ userWorkspaces: context.userWorkspaces ?? null })],
    [
      "=== LOCAL STORAGE SNAPSHOT ===",
      json({ auth: parsedEntry(context.localStorage.auth), debug: parsedEntry(context.localStorage.debug), workspace: parsedEntry(context.localStorage.workspace) }),
    ],
    [`=== RECENT LOGS (last ${kReportLogLines} lines) ===`, logs],
  ];
  // The whole text is masked, not only the log lines: stored entries and records can carry tokens too.
  return redactLogText(sections.map((s) => s.join("\n")).join("\n\n"));
}
