import { describe, expect, it } from "vitest";
import type { KeyboardMonitorHealth, SystemInfo } from "../../src/bindings/types.generated";
import type { CommandResult } from "../../src/client/invoke";
import { composeDebugReport, gatherDebugReport, type DebugReportSources, type ReportContext } from "../../src/diagnostics/debug-report";
import { entriesCount, filterEntries, readRuntimeTail } from "../../src/diagnostics/logs";
import { redactLogText } from "../../src/diagnostics/redaction";
import { formatCount, formatDuration, formatMoney, secondsSaved, timeSavedText } from "../../src/diagnostics/stats-format";
import type { LogEntry } from "../../src/bootstrap/logger";

const kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1X2FkYSJ9.c2lnbmF0dXJlLWJ5dGVz";

describe("redaction of log text", () => {
  it.each([
    ["a query token keeps the parameters after it", "GET /cb?token=abc&x=1 200", "GET /cb?token=[redacted]&x=1 200"],
    ["a query key and a prefixed token", "url?api_key=k-123&refresh_token=r9#top", "url?api_key=[redacted]&refresh_token=[redacted]#top"],
    ["a JSON authorization header", '{"Authorization": "Bearer abc.def"}', '{"Authorization": "[redacted]"}'],
    ["a Bearer value in plain text", "sending with Bearer sk_live_42== now", "sending with Bearer [redacted] now"],
    ["a refresh-token member", '{"refreshToken":"r-abc","userId":"u_1"}', '{"refreshToken":"[redacted]","userId":"u_1"}'],
    ["secret, password and jwt members", '{"clientSecret": "s", "password":"p\\"q", "jwt":"j", "name":"n"}', '{"clientSecret": "[redacted]", "password":"[redacted]", "jwt":"[redacted]", "name":"n"}'],
    ["members of JSON carried inside a string", '{"body":"{\\"workerToken\\":\\"w-1\\",\\"id\\":\\"n\\"}"}', '{"body":"{\\"workerToken\\":\\"[redacted]\\",\\"id\\":\\"n\\"}"}'],
    ["a bare session token", `restored session ${kJwt} for u_ada`, "restored session [redacted] for u_ada"],
    ["text without credentials", "[2026-01-01][10:00:00][zarn][INFO] keyboard ready, tokens: 3", "[2026-01-01][10:00:00][zarn][INFO] keyboard ready, tokens: 3"],
  ])("%s", (_name, line, masked) => {
    expect(redactLogText(line)).toBe(masked);
  });
});

describe("the statistics figures", () => {
  it.each([
    [34, 0, 58, "< 1m"],
    [3500, 0, 6000, "1h 40m"],
    [3500, 50, 6000, "1h 40m ($83.33 saved)"],
    [3500, 60, 6000, "1h 40m ($100 saved)"],
    [3500, 200, 6000, "1h 40m ($333 saved)"],
    [35, 12, 60, "1m ($0.2 saved)"],
    [2100, 0, 3600, "1h 0m"],
  ])("%i words at a rate of %i save %i seconds: %s", (words, rate, seconds, text) => {
    expect(secondsSaved(words)).toBe(seconds);
    expect(timeSavedText(words, rate)).toBe(text);
  });

  it("reads money with decimals only below 100 dollars and numbers with thousands separators", () => {
    expect([formatMoney(99.994), formatMoney(100.4), formatMoney(1234.5), formatMoney(5)]).toEqual(["$99.99", "$100", "$1,235", "$5"]);
    expect([formatCount(1234567), formatCount(12.6)]).toEqual(["1,234,567", "13"]);
    expect([formatDuration(59), formatDuration(60), formatDuration(3599)]).toEqual(["< 1m", "1m", "59m"]);
  });
});

const ok = <T,>(data: T): Promise<CommandResult<T>> => Promise.resolve({ status: "ok", data });
const kSystem: SystemInfo = {
  os: "Linux",
  osVersion: "Debian 12",
  arch: "x86_64",
  kernelVersion: "6.1",
  hostname: "desk",
  cpuCount: 8,
  cpuBrand: "Test CPU",
  cpuFrequency: 0,
  totalMemory: 25769803776,
  availableMemory: 10737418240,
  usedMemory: 15032385536,
  memoryUsagePercent: 58.3,
  processMemory: 268435456,
  processMemoryPercent: 1.04,
  appVersion: "1.1.195",
  appName: "Zarn",
};
const kHealth: KeyboardMonitorHealth = {
  monitorRunning: true,
  tapEnabled: true,
  tapReenableCount: 2,
  secureInputEnabled: false,
  lastEventUnixMs: null,
  recordingBlocked: true,
  recordingBlockReasons: ["onboarding", "update"],
  recordingBlockedForSecs: null,
};

function sources(over: Partial<DebugReportSources> = {}): DebugReportSources {
  return {
    systemInfo: () => ok(kSystem),
    runtimeLogs: () => ok(`line one\nGET /cb?token=abc&x=1\n{"authorization": "Bearer x"}`),
    pendingRecordings: async () => [
      { audio_path: "https://files.example/a.ogg", created_at: 1, duration_ms: 900, id: "r1", language: "en", workspace_id: "w", last_sync_attempt: null, sync_attempts: 0, synced: false, transcript: "secret words", word_count: 3 },
      { audio_path: "/tmp/zarn/b.wav", created_at: 2, duration_ms: 500, id: "r2", language: null, workspace_id: null, last_sync_attempt: 5, sync_attempts: 1, synced: false, transcript: null, word_count: null },
    ],
    pendingUsage: async () => [{ created_at: 3, duration_ms: 100, id: "u1", is_private: true, synced: false, word_count: 4 }],
    pendingMeetingUploads: async () => [{ id: "m1", attempt_count: 2, created_at: 0, existing_transcription_id: null, note_id: "n1", title: "Standup", workspace_id: "w", mic_audio_path: "/tmp/m.ogg" }],
    keyboardMonitorHealth: () => ok(kHealth),
    ...over,
  };
}

const kContext: ReportContext = {
  now: new Date("2026-03-01T12:00:00.000Z"),
  rendererVersion: "1.1.195",
  apiUrl: "https://api.zarn.ai",
  authStore: { isAuthenticated: true, isWorkspaceOwner: true, user: { id: "u_ada" }, workspaceName: "Ada" },
  currentUserQuery: null,
  workspace: { currentWorkspace: { id: "w" }, personalWorkspace: { id: "w" }, routeWorkspaceId: "w", workspaceStoreCurrentWorkspace: { id: "w" }, workspaces: [{ id: "w" }] },
  networkStore: { hasNetworkError: false, isOnline: true, isSyncing: false, lastChangedAt: null, lastSyncAt: 0, pendingUsage: 1 },
  userWorkspaces: [{ id: "w" }],
  localStorage: { auth: '{"state":{"refreshToken":"r-1"}}', debug: "not json", workspace: null },
};

const section = (report: string, title: string) => report.split("\n\n").find((s) => s.startsWith(`=== ${title} ===`)) ?? "";
const jsonSection = (report: string, title: string) => JSON.parse(section(report, title).split("\n").slice(1).join("\n")) as Record<string, unknown>;

describe("the debug report", () => {
  it("composes every section in order from what was gathered", async () => {
    const report = composeDebugReport(await gatherDebugReport(sources()), kContext);
    const titles = report.split("\n").filter((l) => /^=== .* ===$/.test(l));
    expect(titles).toEqual([
      "=== ZARN DEBUG REPORT ===",
      "=== SYSTEM INFO ===",
      "=== DEBUG REPORT COLLECTION ERRORS ===",
      "=== SHORTCUT / KEYBOARD MONITOR ===",
      "=== USER CONTEXT ===",
      "=== WORKSPACE CONTEXT ===",
      "=== NETWORK AND SYNC STATE ===",
      "=== QUERY CACHE SNAPSHOT ===",
      "=== LOCAL STORAGE SNAPSHOT ===",
      "=== RECENT LOGS (last 100 lines) ===",
    ]);
    expect(report.startsWith("=== ZARN DEBUG REPORT ===\nGenerated: 2026-03-01T12:00:00.000Z\n\n=== SYSTEM INFO ===\n")).toBe(true);
    expect(report).toContain(
      [
        "App: Zarn v1.1.195",
        "Renderer Version: 1.1.195",
        "API URL: https://api.zarn.ai",
        "OS: Linux Debian 12 (x86_64)",
        "Hostname: desk",
        "",
        "CPU: Test CPU (8 cores)",
        "Memory: 24.00 GB total, 10.00 GB available",
        "Zarn Process: 0.25 GB",
      ].join("\n"),
    );
    expect(section(report, "DEBUG REPORT COLLECTION ERRORS")).toBe("=== DEBUG REPORT COLLECTION ERRORS ===\n{}");
    expect(section(report, "SHORTCUT / KEYBOARD MONITOR").split("\n").slice(1)).toEqual([
      "Monitor running: true",
      "Event tap enabled: true",
      "Event tap re-enables since launch: 2",
      "Secure input held by another app: false",
      "Last input event seen: never",
      "Recording blocked: true",
      "Recording block reasons: onboarding, update",
      "Blocked for (seconds): n/a",
    ]);
    const network = jsonSection(report, "NETWORK AND SYNC STATE");
    expect(network.networkStore).toMatchObject({ lastSyncAt: "1970-01-01T00:00:00.000Z", pendingUsage: 1 });
    // Only the listed columns leave the machine: no transcript, no audio path.
    expect(network.pendingRecordings).toEqual([
      { audioPathType: "url", created_at: 1, duration_ms: 900, id: "r1", language: "en", last_sync_attempt: null, sync_attempts: 0, word_count: 3 },
      { audioPathType: "local", created_at: 2, duration_ms: 500, id: "r2", language: null, last_sync_attempt: 5, sync_attempts: 1, word_count: null },
    ]);
    expect(network.pendingMeetingUploads).toEqual([
      { attempt_count: 2, created_at: "1970-01-01T00:00:00.000Z", existing_transcription_id: null, id: "m1", note_id: "n1", title: "Standup", workspace_id: "w" },
    ]);
    expect(jsonSection(report, "LOCAL STORAGE SNAPSHOT")).toEqual({
      auth: { state: { refreshToken: "[redacted]" } },
      debug: { parseError: true, raw: "not json" },
      workspace: null,
    });
    expect(section(report, "RECENT LOGS (last 100 lines)").split("\n").slice(1)).toEqual([
      "line one",
      "GET /cb?token=[redacted]&x=1",
      '{"authorization": "[redacted]"}',
    ]);
  });

  it("names each failed part in the collection errors and shows its fallback", async () => {
    const g = await gatherDebugReport(
      sources({
        systemInfo: () => Promise.reject(new Error("bridge gone")),
        runtimeLogs: () => Promise.resolve({ status: "error", error: "Log file not found" }),
        pendingUsage: () => Promise.reject(new Error("database is locked")),
        keyboardMonitorHealth: () => Promise.resolve({ status: "error", error: "Command not found" }),
      }),
    );
    const report = composeDebugReport(g, kContext);
    expect(jsonSection(report, "DEBUG REPORT COLLECTION ERRORS")).toEqual({
      systemInfo: "bridge gone",
      runtimeLogs: "Log file not found",
      pendingUsage: "database is locked",
      keyboardMonitorHealth: "Command not found",
    });
    expect(report).toContain("App: unknown vunknown\n");
    expect(report).toContain("Memory: unknown total, unknown available\n");
    for (const line of section(report, "SHORTCUT / KEYBOARD MONITOR").split("\n").slice(1)) expect(line).toMatch(/: unknown$/);
    expect((jsonSection(report, "NETWORK AND SYNC STATE").pendingUsage as unknown[]).length).toBe(0);
    expect((jsonSection(report, "NETWORK AND SYNC STATE").pendingRecordings as unknown[]).length).toBe(2);
    expect(report.endsWith("=== RECENT LOGS (last 100 lines) ===\nUnable to read runtime logs: Log file not found")).toBe(true);
  });
});

describe("the logs page's reads", () => {
  const entry = (level: LogEntry["level"], n: number): LogEntry => ({ level, module: "m", message: `${n}`, timestamp: new Date(n) });
  it("filters warnings with errors, and errors alone, and counts what the filter hid", () => {
    const all = [entry("debug", 1), entry("warn", 2), entry("error", 3), entry("info", 4)];
    expect(filterEntries(all, "warnings").map((e) => e.message)).toEqual(["2", "3"]);
    expect(filterEntries(all, "errors").map((e) => e.message)).toEqual(["3"]);
    expect([entriesCount(4, 4, "all"), entriesCount(1, 4, "errors")]).toEqual(["4 entries", "1 entries (filtered from 4 total)"]);
  });

  it("reads the path and a masked tail together, and shows a failure in place of the tail", async () => {
    const asked: number[] = [];
    const read = (tail: CommandResult<string>, path: CommandResult<string> = { status: "ok", data: "/state/zarn.log" }) =>
      readRuntimeTail({ getLogFilePath: async () => path, readLogFile: async (n) => (asked.push(n), tail) });
    expect(await read({ status: "ok", data: "a key=k1 b" })).toEqual({ path: "/state/zarn.log", text: "a key=[redacted] b", error: null });
    expect(asked).toEqual([400]);
    expect(await read({ status: "error", error: "No such file" })).toEqual({ path: "/state/zarn.log", text: null, error: "No such file" });
    expect(await read({ status: "error", error: "" })).toMatchObject({ error: "Failed to read the runtime log file." });
  });
});
