// The logs page's reads and files: the front-end history filtered, the runtime log's path and tail
// read together and masked, and text saved as a download whose outcome the shell reports back.

import type { CommandResult } from "../client/invoke";
import type { LogEntry } from "../bootstrap/logger";
import { redactLogText } from "./redaction";

export const kTailLines = 400;
export const kLiveIntervalMs = 1000;

export type LogFilter = "all" | "warnings" | "errors";

export function filterEntries(entries: LogEntry[], filter: LogFilter): LogEntry[] {
  if (filter === "errors") return entries.filter((e) => e.level === "error");
  if (filter === "warnings") return entries.filter((e) => e.level === "warn" || e.level === "error");
  return entries;
}

/** "N entries", with what the filter hid. */
export function entriesCount(shown: number, total: number, filter: LogFilter): string {
  return filter === "all" ? `${shown} entries` : `${shown} entries (filtered from ${total} total)`;
}

export function emptyHistoryText(filter: LogFilter): string {
  if (filter === "errors") return "No errors in frontend history";
  if (filter === "warnings") return "No warnings or errors in frontend history";
  return "No frontend logs yet";
}

export interface RuntimeTail {
  path: string | null;
  text: string | null;
  error: string | null;
}

export interface RuntimeLogSource {
  getLogFilePath(): Promise<CommandResult<string>>;
  readLogFile(lines: number): Promise<CommandResult<string>>;
}

const kReadFailed = "Failed to read the runtime log file.";

/** The path and the last lines, read together; a failure of either is the tail's error. */
export async function readRuntimeTail(source: RuntimeLogSource): Promise<RuntimeTail> {
  try {
    const [path, tail] = await Promise.all([source.getLogFilePath(), source.readLogFile(kTailLines)]);
    const known = path.status === "ok" ? path.data : null;
    if (tail.status === "error") return { path: known, text: null, error: tail.error || kReadFailed };
    if (path.status === "error") return { path: null, text: null, error: path.error || kReadFailed };
    return { path: known, text: redactLogText(tail.data), error: null };
  } catch (e) {
    return { path: null, text: null, error: (e instanceof Error ? e.message : String(e)) || kReadFailed };
  }
}

export const runtimeFileName = (now: Date) => `zarn-runtime-log-${now.toISOString()}.txt`;
export const frontendFileName = (now: Date) => `zarn-log-${now.toISOString()}.txt`;

/** Saves text through the web view's download; the shell files it under Downloads. */
export function saveTextFile(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/** What the shell tells the page about a finished download. */
export interface DownloadOutcome {
  ok: boolean;
  name?: string;
  error?: string;
}

export const kDownloadEvent = "zarn-download";

export function downloadOutcomeText(outcome: DownloadOutcome): string {
  return outcome.ok
    ? `Saved ${outcome.name ?? "the file"} to Downloads`
    : `Could not save the download${outcome.error ? `: ${outcome.error}` : ""}`;
}

/** Calls `heard` with each download outcome until the returned function is called. */
export function onDownloadOutcome(heard: (outcome: DownloadOutcome) => void): () => void {
  const listener = (e: Event) => {
    const detail = (e as CustomEvent<unknown>).detail as Partial<DownloadOutcome> | null;
    if (detail && typeof detail.ok === "boolean") heard({ ok: detail.ok, name: detail.name, error: detail.error });
  };
  window.addEventListener(kDownloadEvent, listener);
  return () => window.removeEventListener(kDownloadEvent, listener);
}
