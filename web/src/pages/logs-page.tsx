// The Logs page (`LogsPage`): the front end's recent log history and the tail of the back end's
// log file, read again every second while live.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PageContainer } from "../app/page-container";
import { toasts } from "../app/toasts";
import { nativeCommands } from "../bindings/commands.generated";
import { logger, type LogEntry } from "../bootstrap/logger";
import {
  downloadOutcomeText,
  emptyHistoryText,
  entriesCount,
  filterEntries,
  frontendFileName,
  kLiveIntervalMs,
  kTailLines,
  onDownloadOutcome,
  readRuntimeTail,
  runtimeFileName,
  saveTextFile,
  type LogFilter,
  type RuntimeTail,
} from "../diagnostics/logs";
import { ConfirmDialog } from "../notes/sharing/confirmations";

const kFilters: Array<{ id: LogFilter; label: string }> = [
  { id: "all", label: "All" },
  { id: "warnings", label: "Warnings" },
  { id: "errors", label: "Errors" },
];

const pad = (n: number) => String(n).padStart(2, "0");
const clockTime = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

// The history kept while nothing was logged, so an idle tick draws nothing again.
function sameHistory(a: LogEntry[], b: LogEntry[]): boolean {
  if (a.length !== b.length) return false;
  const [x, y] = [a[a.length - 1], b[b.length - 1]];
  return !x || (x.timestamp.getTime() === y.timestamp.getTime() && x.message === y.message && a[0].timestamp.getTime() === b[0].timestamp.getTime());
}

// Each read copies the history, so a row compares what it shows.
const sameEntry = (a: { entry: LogEntry }, b: { entry: LogEntry }) =>
  a.entry.timestamp.getTime() === b.entry.timestamp.getTime() && a.entry.level === b.entry.level && a.entry.module === b.entry.module && a.entry.message === b.entry.message;

// Many callers open their text with their own module ("[permission-check] Missing …"); the row
// already names the module, so it is not shown twice.
function shownMessage({ module, message }: Pick<LogEntry, "module" | "message">): string {
  const prefix = `[${module}]`;
  if (!message.startsWith(prefix)) return message;
  const rest = message.slice(prefix.length);
  return rest === "" || rest.startsWith(" ") ? rest.trimStart() : message;
}

// One class per level (log-debug, log-info, log-warn, log-error) carries its colour.
const HistoryRow = memo(function HistoryRow({ entry }: { entry: LogEntry }) {
  return (
    <li className={`log-entry log-${entry.level}`}>
      <time>{clockTime(entry.timestamp)}</time> <span className="log-level">{entry.level.toUpperCase()}</span> <span className="log-module">[{entry.module}]</span>{" "}
      <span className="log-message">{shownMessage(entry)}</span>
    </li>
  );
}, sameEntry);

const kRuntimeSource = {
  getLogFilePath: () => nativeCommands.getLogFilePath(),
  readLogFile: (lines: number) => nativeCommands.readLogFile(lines),
};

export function LogsPage() {
  const [history, setHistory] = useState<LogEntry[]>(() => logger.getHistory());
  const [tail, setTail] = useState<RuntimeTail>({ path: null, text: null, error: null });
  const [live, setLive] = useState(true);
  const [filter, setFilter] = useState<LogFilter>("all");
  const [confirmClear, setConfirmClear] = useState(false);
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    const next = logger.getHistory();
    const read = await readRuntimeTail(kRuntimeSource);
    if (!mounted.current) return;
    setHistory((prev) => (sameHistory(prev, next) ? prev : next));
    setTail((prev) => (prev.path === read.path && prev.text === read.text && prev.error === read.error ? prev : read));
  }, []);

  useEffect(() => {
    mounted.current = true;
    const first = setTimeout(() => void reload(), 0);
    return () => {
      mounted.current = false;
      clearTimeout(first);
    };
  }, [reload]);

  useEffect(() => {
    if (!live) return;
    const timer = setInterval(() => void reload(), kLiveIntervalMs);
    return () => clearInterval(timer);
  }, [live, reload]);

  useEffect(
    () =>
      onDownloadOutcome((outcome) => {
        if (outcome.ok) toasts.success(downloadOutcomeText(outcome));
        else toasts.error(downloadOutcomeText(outcome));
      }),
    [],
  );

  const shown = useMemo(() => filterEntries(history, filter).slice().reverse(), [history, filter]);

  const openFolder = async () => {
    try {
      const r = await nativeCommands.openLogFolder();
      if (r.status === "error") toasts.error(r.error || "Failed to open the runtime log folder.");
    } catch (e) {
      toasts.error((e instanceof Error && e.message) || "Failed to open the runtime log folder.");
    }
  };

  return (
    <PageContainer
      title="Logs"
      description="The frontend's recent in-memory history and the tail of the persisted runtime log."
      showBack
      actions={
        <>
          <button type="button" onClick={() => setLive((v) => !v)}>
            {live ? "Pause" : "Resume"}
          </button>
          <button type="button" onClick={() => void reload()}>
            Refresh
          </button>
          <button type="button" onClick={() => void openFolder()}>
            Open log folder
          </button>
          <button type="button" disabled={!tail.text} onClick={() => tail.text && saveTextFile(runtimeFileName(new Date()), tail.text)}>
            Download runtime
          </button>
          <button type="button" onClick={() => saveTextFile(frontendFileName(new Date()), logger.historyText())}>
            Download frontend
          </button>
          <button type="button" disabled={history.length === 0} onClick={() => setConfirmClear(true)}>
            Clear frontend
          </button>
        </>
      }
    >
      <div role="group" aria-label="Filter" className="log-filters">
        {kFilters.map((f) => (
          <button key={f.id} type="button" aria-pressed={filter === f.id} onClick={() => setFilter(f.id)}>
            {f.label}
          </button>
        ))}
      </div>
      <section className="log-pane" aria-label="Frontend history">
        <h2>Frontend history</h2>
        <p className="log-count">{entriesCount(shown.length, history.length, filter)}</p>
        {shown.length === 0 ? (
          <p className="log-empty">{emptyHistoryText(filter)}</p>
        ) : (
          <ol className="log-entries">
            {shown.map((e, i) => (
              <HistoryRow key={`${e.timestamp.getTime()}-${shown.length - i}`} entry={e} />
            ))}
          </ol>
        )}
      </section>
      <section className="log-pane" aria-label="Runtime log tail">
        <h2>Runtime log tail</h2>
        <p className="log-source">
          Showing the last {kTailLines} lines from {tail.path ?? "zarn.log"}
        </p>
        {tail.error ? (
          <p className="log-tail-error">{tail.error}</p>
        ) : tail.text ? (
          <pre className="log-tail">{tail.text}</pre>
        ) : (
          <p className="log-empty">No runtime logs yet</p>
        )}
      </section>
      <ConfirmDialog
        open={confirmClear}
        title="Clear frontend logs?"
        text="This removes the in-memory frontend history. The persisted runtime log will not be affected."
        confirmLabel="Clear logs"
        onCancel={() => setConfirmClear(false)}
        onConfirm={() => {
          logger.clearHistory();
          setConfirmClear(false);
          void reload();
        }}
      />
    </PageContainer>
  );
}

export const Component = LogsPage;
