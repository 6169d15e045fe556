// The Logs page (`LogsPage`): the front end's recent log history and the tail of the back end's
// log file, read again every second while live.

import { Download, FolderOpen, Pause, Play, RefreshCw, Trash2 } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PageContainer } from "../ui/page-container";
import { toasts } from "../ui/toasts";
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
import { Button } from "../ui/button";
import { Card } from "../ui/card";
import { TabList, Tabs } from "../ui/tabs";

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
    <li className={`log-entry log-${entry.level} border-t border-line px-5 py-1.5 font-mono text-small break-words text-fg first:border-t-0`}>
      <time className="text-fg-muted">{clockTime(entry.timestamp)}</time> <span className="log-level">{entry.level.toUpperCase()}</span>{" "}
      <span className="log-module text-fg-muted">[{entry.module}]</span> <span className="log-message">{shownMessage(entry)}</span>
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
          <Button size="sm" variant="primary" onClick={() => setLive((v) => !v)}>
            {live ? <Pause aria-hidden size={14} /> : <Play aria-hidden size={14} />}
            {live ? "Pause" : "Resume"}
          </Button>
          <Button size="sm" onClick={() => void reload()}>
            <RefreshCw aria-hidden size={14} />
            Refresh
          </Button>
          <Button size="sm" onClick={() => void openFolder()}>
            <FolderOpen aria-hidden size={14} />
            Open log folder
          </Button>
        </>
      }
    >
      <Card
        title="Frontend history"
        description={<span className="log-count">{entriesCount(shown.length, history.length, filter)}</span>}
        actions={
          <>
            <Button size="sm" variant="ghost" onClick={() => saveTextFile(frontendFileName(new Date()), logger.historyText())}>
              <Download aria-hidden size={14} />
              Download frontend
            </Button>
            <Button size="sm" variant="ghost" disabled={history.length === 0} onClick={() => setConfirmClear(true)}>
              <Trash2 aria-hidden size={14} />
              Clear frontend
            </Button>
          </>
        }
        flush
        className="log-pane"
      >
        <div className="px-5 py-3">
          <Tabs value={filter} onValueChange={setFilter} withPanels={false}>
            <TabList aria-label="Filter" items={kFilters.map((f) => ({ value: f.id, label: f.label }))} />
          </Tabs>
        </div>
        {shown.length === 0 ? (
          <p className="log-empty border-t border-line px-5 py-8 text-center text-body text-fg-muted">{emptyHistoryText(filter)}</p>
        ) : (
          <ol className="log-entries max-h-96 overflow-y-auto border-t border-line py-1">
            {shown.map((e, i) => (
              <HistoryRow key={`${e.timestamp.getTime()}-${shown.length - i}`} entry={e} />
            ))}
          </ol>
        )}
      </Card>
      <Card
        title="Runtime log tail"
        description={
          <span className="log-source break-all">
            Showing the last {kTailLines} lines from {tail.path ?? "zarn.log"}
          </span>
        }
        actions={
          <Button size="sm" variant="ghost" disabled={!tail.text} onClick={() => tail.text && saveTextFile(runtimeFileName(new Date()), tail.text)}>
            <Download aria-hidden size={14} />
            Download runtime
          </Button>
        }
        flush
        className="log-pane"
      >
        {tail.error ? (
          <p className="log-tail-error px-5 py-4 text-body">{tail.error}</p>
        ) : tail.text ? (
          <pre className="log-tail max-h-96 overflow-auto bg-surface-sunken px-5 py-3 font-mono text-small whitespace-pre text-fg">{tail.text}</pre>
        ) : (
          <p className="log-empty px-5 py-8 text-center text-body text-fg-muted">No runtime logs yet</p>
        )}
      </Card>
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
