// The meeting recovery button at the bottom right of the main window and its dialog: the open
// meeting jobs with their status, and retry, open, reveal, export and delete for each.

import { AlertTriangle, Download, FileText, FolderOpen, Loader2, RotateCcw, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { paths } from "../ui/paths";
import { toasts } from "../ui/toasts";
import { useNetworkStore } from "../db/notes";
import { platformFacts } from "../platform/facts";
import { messageOf } from "../recording/take-rules";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useMeetingJobs } from "./meeting-jobs";
import { exportFilePart, isInFlightJob, isOpenJob, recordedDate, recoveryButtonText, statusDetail, statusLabel, type Job } from "./meeting-rules";
import { Button, IconButton } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { Spinner } from "../ui/spinner";
import "./meetings.css";

const kLog = "meeting-recovery";
export const kDeleteLimitMs = 10_000;

function ActionButton({ label, disabled, destructive, onClick, children }: { label: string; disabled: boolean; destructive?: boolean; onClick(): void; children: ReactNode }) {
  return <IconButton label={label} icon={children} size="sm" disabled={disabled} onClick={onClick} className={destructive ? "text-danger" : undefined} />;
}

type Outcome = { status: "ok" } | { status: "error"; error: string };

export function MeetingRecoveryDialog() {
  const { jobs, refresh } = useMeetingJobs();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const currentWorkspaceId = useWorkspaceStore((s) => s.currentWorkspace?.id ?? null);
  const online = useNetworkStore((s) => s.isOnline);
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState<string | null>(null);

  const openJobs = jobs.filter(isOpenJob);
  const mark = (sessionId: string, on: boolean) =>
    setBusy((b) => {
      const next = new Set(b);
      if (on) next.add(sessionId);
      else next.delete(sessionId);
      return next;
    });
  // Each action marks its job busy while it runs.
  const run = async (sessionId: string, work: () => Promise<void>) => {
    mark(sessionId, true);
    try {
      await work();
    } finally {
      mark(sessionId, false);
    }
  };
  const reload = () => refresh().catch((e: unknown) => logger.warn(kLog, "[meeting-recovery] list refresh failed:", e));

  const retry = (job: Job) =>
    run(job.sessionId, async () => {
      let r: Outcome;
      try {
        r = await nativeCommands.retryMeetingJob(job.sessionId, currentWorkspaceId);
      } catch (e) {
        r = { status: "error", error: messageOf(e) };
      }
      if (r.status === "error") {
        logger.warn(kLog, "[meeting-recovery] retry failed", r.error);
        toasts.error("Could not retry this meeting. Your audio remains stored.");
      } else toasts.success("Retrying meeting recovery");
      await reload();
    });

  const reveal = (job: Job) =>
    run(job.sessionId, async () => {
      try {
        const r = await nativeCommands.revealMeetingJobAudio(job.sessionId);
        if (r.status === "ok") return;
        logger.warn(kLog, "[meeting-recovery] reveal failed", r.error);
      } catch (e) {
        logger.warn(kLog, "[meeting-recovery] reveal failed", e);
      }
      toasts.error(`Could not show the audio file in the ${platformFacts().words.fileManager}`);
    });

  const exportAudio = (job: Job) =>
    run(job.sessionId, async () => {
      try {
        const r = await nativeCommands.exportMeetingJobAudio(job.sessionId, exportFilePart(job.title));
        if (r.status === "ok") {
          await reload();
          toasts.success("Meeting audio exported to Downloads and removed from recovery");
          return;
        }
        logger.warn(kLog, "[meeting-recovery] export failed", r.error);
      } catch (e) {
        logger.warn(kLog, "[meeting-recovery] export failed", e);
      }
      toasts.error("Could not export the meeting audio");
    });

  // The answer, in time or late: an answer leaves the confirmation, a throw keeps it.
  const settleDelete = async (sessionId: string, call: Promise<Outcome>) => {
    try {
      const r = await call;
      setConfirming((c) => (c === sessionId ? null : c));
      if (r.status === "error") {
        logger.warn(kLog, "[meeting-recovery] delete failed", r.error);
        toasts.error("Could not delete the local recovery");
      } else toasts.success("Local recovery deleted");
      await reload();
    } catch (e) {
      logger.warn(kLog, "[meeting-recovery] delete failed", e);
      toasts.error("Could not delete the local recovery");
    } finally {
      mark(sessionId, false);
    }
  };

  const remove = (sessionId: string) => {
    mark(sessionId, true);
    const call = nativeCommands.deleteMeetingJob(sessionId);
    void settleDelete(sessionId, call);
    const answered = call.then(
      () => true,
      () => true,
    );
    const limit = new Promise<false>((r) => setTimeout(() => r(false), kDeleteLimitMs));
    void Promise.race([answered, limit]).then((inTime) => {
      if (inTime) return;
      setConfirming((c) => (c === sessionId ? null : c));
      toasts.error("Deleting is taking longer than expected. Finishing in the background.");
    });
  };

  if (openJobs.length === 0) return null;
  const button = recoveryButtonText(openJobs);
  const ctx = { signedIn, currentWorkspaceId };
  const confirmJob = confirming ? jobs.find((j) => j.sessionId === confirming) : undefined;

  return (
    <>
      <button
        type="button"
        className="meeting-recovery-button"
        data-testid="meeting-recovery-button"
        data-style={button.attention ? "secondary" : "outline"}
        onClick={() => setOpen(true)}
      >
        {button.attention ? <AlertTriangle size={14} aria-hidden="true" /> : <Loader2 className="meeting-bar-spinner" size={14} aria-hidden="true" />}
        {button.text}
      </button>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          setOpen(next);
          if (!next) setConfirming(null);
        }}
        size={confirming ? "sm" : "lg"}
        className={confirming ? undefined : "w-[min(880px,calc(100vw-48px))]"}
        title={confirming ? "Delete this local recovery?" : "Meeting recovery"}
        description={confirming ? undefined : "These recordings stay on this device until recovery succeeds or you explicitly export or delete them."}
        footer={
          confirming ? (
            <>
              <Button disabled={busy.has(confirming)} onClick={() => setConfirming(null)}>
                Cancel
              </Button>
              <Button variant="danger" disabled={busy.has(confirming) || !confirmJob} aria-busy={busy.has(confirming)} onClick={() => remove(confirming)}>
                {busy.has(confirming) ? "Deleting…" : "Delete recovery"}
              </Button>
            </>
          ) : undefined
        }
      >
        {confirming ? (
          <p className="text-body text-fg-muted">This permanently deletes both local audio tracks (microphone and computer audio) for this meeting. This cannot be undone.</p>
        ) : (
          <table className="w-full table-fixed border-collapse text-body">
            <colgroup>
              <col style={{ width: "28%" }} />
              <col style={{ width: "18%" }} />
              <col style={{ width: "24%" }} />
              <col style={{ width: "30%" }} />
            </colgroup>
            <thead className="text-left text-caption font-medium text-fg-muted">
              <tr className="border-b border-line">
                <th className="px-2 py-2 font-medium">Meeting</th>
                <th className="px-2 py-2 font-medium">Recorded</th>
                <th className="px-2 py-2 font-medium">Status</th>
                <th className="px-2 py-2 text-right font-medium">Actions</th>
              </tr>
            </thead>
            <tbody>
              {openJobs.map((job) => {
                const jobBusy = busy.has(job.sessionId);
                const working = isInFlightJob(job) && job.processing;
                const title = job.title || "Meeting recording";
                const noteLink = job.noteId && job.workspaceId ? paths.noteDetail(job.workspaceId, job.noteId) : null;
                return (
                  <tr key={job.sessionId} data-session={job.sessionId} className="border-b border-line last:border-b-0">
                    <td className="truncate px-2 py-2 font-medium text-fg" title={title} data-ph-mask>
                      {title}
                    </td>
                    <td className="px-2 py-2 text-fg-muted">{recordedDate(job.createdAt)}</td>
                    <td className="px-2 py-2 text-fg" title={statusDetail(job, ctx) ?? undefined} data-testid="meeting-job-status">
                      {working ? <Spinner size="sm" decorative className="mr-1.5 align-[-2px]" /> : null}
                      {statusLabel(job, ctx)}
                    </td>
                    <td>
                      <div className="meeting-recovery-actions flex items-center justify-end gap-0.5">
                        {noteLink ? (
                          <ActionButton
                            label="Open original note"
                            disabled={false}
                            onClick={() => {
                              navigate(noteLink);
                              setOpen(false);
                            }}
                          >
                            <FileText size={14} aria-hidden="true" />
                          </ActionButton>
                        ) : null}
                        <ActionButton
                          label="Retry recovery"
                          disabled={!signedIn || !online || (!job.workspaceId && !currentWorkspaceId) || jobBusy || job.processing}
                          onClick={() => void retry(job)}
                        >
                          {job.processing ? <Spinner size="sm" decorative /> : <RotateCcw size={14} aria-hidden="true" />}
                        </ActionButton>
                        <ActionButton label="Show in folder" disabled={jobBusy || (!job.micPath && !job.systemPath)} onClick={() => void reveal(job)}>
                          <FolderOpen size={14} aria-hidden="true" />
                        </ActionButton>
                        <ActionButton label="Export local audio" disabled={jobBusy || working} onClick={() => void exportAudio(job)}>
                          <Download size={14} aria-hidden="true" />
                        </ActionButton>
                        <ActionButton label="Delete local recovery" destructive disabled={jobBusy || working} onClick={() => setConfirming(job.sessionId)}>
                          <Trash2 size={14} aria-hidden="true" />
                        </ActionButton>
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Dialog>
    </>
  );
}
