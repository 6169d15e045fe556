// A note's meeting block: records a meeting into the note from the recording controls, follows
// the meeting's job and its transcription on the hosted backend, moves its own stored status as
// they change, shows the transcript and summary editors, and offers the meeting's actions.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { PlateElementProps } from "platejs/react";
import { ClipboardCopy, FileText, Mic, MoreHorizontal, Pause, Play, RefreshCw, RotateCcw, Square, Trash2, Users, X } from "lucide-react";
import { nativeCommands } from "../../bindings/commands.generated";
import { formatElapsed, meetingElapsedMs } from "../meeting-rules";
import { isValidSegment, meetingSection, type MeetingTranscription } from "../../notes/export/meetings";
import { useNoteEditorContext } from "../../notes/editor/context";
import type { NoteElement } from "../../notes/editor/value";
import { platformFacts } from "../../platform/facts";
import { meetingRecordingStore } from "../meeting-store";
import { useSecondTick, wallClock } from "../bar-content";
import { useMeetingJobs } from "../meeting-jobs";
import { useMeetingRecording } from "../use-meeting-recording";
import { validSegments, type TranscriptPayload } from "../transcript/payload";
import { listSpeakers, renameSpeakers, type RelabelSource, type Speaker } from "../transcript/relabel";
import { RenameSpeakersDialog } from "../transcript/rename-dialog";
import { MeetingTranscriptView, type TranscriptTab } from "../transcript/transcript-view";
import { useTranscriptRegeneration } from "../transcript/use-regeneration";
import { Button, IconButton } from "../../ui/button";
import { Dropdown, DropdownItem, DropdownSeparator } from "../../ui/dropdown";
import { TextField } from "../../ui/field";
import { Notice } from "../../ui/notice";
import { Spinner } from "../../ui/spinner";
import { TabList, Tabs } from "../../ui/tabs";
import {
  announcement,
  blockTitle,
  deleteLocked,
  hasSummary,
  jobTrouble,
  kDefaultBlockTitle,
  nextStep,
  shownStatus,
  storedStatus,
  transcriptText,
  type BlockPatch,
  type MeetingBlockNode,
} from "./block-rules";
import { useMeetingBlockServices, useMeetingTranscription, useTranscriptionPolling, useUpdateMeetingTranscription } from "./services";
import "./meeting-block.css";

export const kBlockTexts = {
  deleteLocked: "Stop or finish the meeting before deleting this block.",
  anotherRecording: "Another recording is already in progress.",
  consent:
    "By starting, you confirm everyone has consented. Zarn records your microphone and computer audio, excluding sounds produced by Zarn; unrelated computer sounds may also be captured.",
  retryFailed: "Could not retry this meeting. Your audio remains stored.",
  summaryOffline: "Meeting summary requires an internet connection.",
  summaryBusy: "Wait for the transcript to finish updating before summarizing.",
  summaryUnsaved: "Meeting summary cannot be generated until the transcript is saved.",
  summaryNoWorkspace: "Meeting summary cannot be generated until the workspace is loaded.",
  summaryChanged: "The meeting changed while summarizing. Please try again.",
} as const;

/** The user's words for a failed summary generation, by the error's text. */
export function describeSummaryError(e: unknown): string {
  const m = (e instanceof Error ? e.message : String(e)).toLowerCase();
  if (m.includes("network") || m.includes("failed to send request")) return "Meeting summary is temporarily unavailable. Please try again.";
  if (m.includes("timed out") || m.includes("timeout")) return "Meeting summary timed out. Please try again.";
  if (m.includes("at least one transcript segment")) return "No transcript is available to summarize.";
  return "Failed to generate meeting summary. Please try again.";
}

const shortDate = (at: number | string | undefined) =>
  (at === undefined ? new Date() : new Date(at)).toLocaleDateString("en-GB", { day: "numeric", month: "short", year: "numeric" });

const relabelSource = (t: MeetingTranscription | undefined, latest: TranscriptPayload | null): RelabelSource => ({
  ...(t as RelabelSource | undefined),
  ...(latest ?? {}),
  segments: latest ? latest.segments : validSegments(t?.segments),
});

export function MeetingBlock(props: PlateElementProps) {
  const { attributes, children, editor, element } = props;
  const node = element as NoteElement & MeetingBlockNode;
  const { noteId, workspaceId, editable, isViewOnly } = useNoteEditorContext();
  const services = useMeetingBlockServices();
  const controls = useMeetingRecording();
  const rec = meetingRecordingStore();
  const { bySession } = useMeetingJobs();
  const online = services.useOnline();
  const [blockId] = useState(() => node.blockId ?? crypto.randomUUID());
  const pageEditable = editable && !isViewOnly;

  const session = node.recordingSessionId ?? null;
  const job = session ? bySession[session] : undefined;
  const stored = rec.lastTranscriptionsBySessionId[session ?? ""];
  const fromStore = stored && stored.noteId === noteId ? stored.transcriptionId : null;
  const fromJob = job?.transcriptionId && job.noteId === noteId ? job.transcriptionId : null;
  const transcriptionId = node.meetingTranscriptionId ?? null;
  const query = useMeetingTranscription(services, transcriptionId, workspaceId);
  const transcription: MeetingTranscription | undefined = query.data ?? node.transcriptionPreview ?? undefined;
  const update = useUpdateMeetingTranscription(services, workspaceId);

  // The latest node, for changes made after this render (a save that lands later, an unmount).
  const latestNode = useRef(element);
  latestNode.current = element;
  const setProps = useCallback(
    (patch: BlockPatch) => {
      const at = editor.api.findPath(latestNode.current);
      if (at) editor.tf.setNodes(patch, { at });
    },
    [editor],
  );
  // The page's snapshot of the note is refreshed after the change it must hold has been applied.
  const refreshNote = useCallback(() => void setTimeout(() => services.refreshNote?.(), 0), [services]);

  const step = nextStep({ node, noteId, rec, linkedTranscriptionId: fromStore ?? fromJob, job, transcriptionStatus: query.data?.status });
  // A page that cannot edit shows where the block is going without storing it.
  const view: MeetingBlockNode = pageEditable || !step ? node : { ...node, ...step.patch };
  const shown = shownStatus(view, rec, noteId, job);
  const status = storedStatus(view);
  const trouble = jobTrouble(job, shown);

  const remembered = useRef<string | null>(null);
  useEffect(() => {
    if (!pageEditable || !step) return;
    setProps(step.patch);
    if (step.kind === "link") {
      remembered.current = step.session;
      refreshNote();
    }
  });
  useEffect(() => {
    if ((status === "completed" || status === "failed") && remembered.current) {
      meetingRecordingStore.getState().clearSessionTranscription(remembered.current);
      remembered.current = null;
    }
  }, [status]);

  // Polling: only while processing and linked.
  const refetch = query.refetch;
  useTranscriptionPolling(
    shown === "processing" && !!transcriptionId,
    async () => {
      const r = await refetch();
      if (r.isError) throw r.error;
    },
    services,
  );

  // Saves of the transcription's fields: to the hosted record when linked, else into the block.
  const save = useCallback(
    async (fields: Record<string, unknown>) => {
      const current = latestNode.current as NoteElement & MeetingBlockNode;
      const id = current.meetingTranscriptionId;
      if (id) await update.mutateAsync({ transcriptionId: id, fields });
      else setProps({ transcriptionPreview: { ...(current.transcriptionPreview ?? {}), ...fields } as MeetingTranscription });
    },
    [update, setProps],
  );

  // What the tabs hand back: the transcript's flush and latest payload, the summary's content.
  const flush = useRef<((reason: string) => Promise<void>) | null>(null);
  const registerFlush = useCallback((f: ((reason: string) => Promise<void>) | null) => void (flush.current = f), []);
  const summarySnapshot = useRef<(() => string | null) | null>(null);
  const registerSummarySnapshot = useCallback((f: (() => string | null) | null) => void (summarySnapshot.current = f), []);
  const payload = useRef<TranscriptPayload | null>(null);
  const onPayloadChange = useCallback((p: TranscriptPayload) => void (payload.current = p), []);
  useEffect(() => void (payload.current = null), [transcriptionId]);

  const { regenerating, regenerate } = useTranscriptRegeneration({ transcriptionId, workspaceId, services, save, refetch: () => void refetch() });

  const start = useCallback(async () => {
    const r = await controls.startRecording({ noteId: noteId ?? null, title: blockTitle(node) });
    if (r.status === "ok") setProps({ meetingTranscriptionId: null, recordingSessionId: r.data.sessionId, status: "recording" });
  }, [controls, noteId, node, setProps]);
  const stop = useCallback(async () => {
    const r = await controls.stopRecording();
    if (r.status === "ok") {
      setProps({ status: "processing" });
      refreshNote();
    }
  }, [controls, setProps, refreshNote]);

  const autoStarted = useRef(false);
  useEffect(() => {
    if (!node.autoStart || autoStarted.current || !pageEditable || !platformFacts().meetingsAvailable) return;
    autoStarted.current = true;
    setProps({ autoStart: false });
    refreshNote();
    if (shown === "idle") void start();
    else services.toast.info(kBlockTexts.anotherRecording);
  });

  const [generating, setGenerating] = useState(false);
  const summaryExists = hasSummary(transcription);
  const generate = useCallback(async () => {
    if (generating) return;
    if (!online) return services.toast.error(kBlockTexts.summaryOffline);
    if (shown === "processing" || regenerating) return services.toast.error(kBlockTexts.summaryBusy);
    if (!transcriptionId) return services.toast.error(kBlockTexts.summaryUnsaved);
    if (!workspaceId) return services.toast.error(kBlockTexts.summaryNoWorkspace);
    setGenerating(true);
    const force = summaryExists;
    try {
      // The summary is made from the transcript as the user left it.
      await flush.current?.("summary-generation");
      const answer = await services.generateSummary({ force, transcriptionId, workspaceId });
      await refetch();
      if (answer === null && force) services.toast.error(kBlockTexts.summaryChanged);
      else services.toast.success(force ? "Summary regenerated" : "Summary generated");
    } catch (e) {
      services.log.error("[meeting-summary] failed to generate summary:", e);
      services.toast.error(describeSummaryError(e));
    } finally {
      setGenerating(false);
    }
  }, [generating, online, shown, regenerating, transcriptionId, workspaceId, summaryExists, services, refetch]);

  // The summary is generated once, when this block's processing completes without one.
  const previous = useRef(status);
  useEffect(() => {
    const was = previous.current;
    previous.current = status;
    if (was === "processing" && status === "completed" && !summaryExists && pageEditable && query.data) void generate();
  });

  const [title, setTitle] = useState(blockTitle(node));
  useEffect(() => setTitle(blockTitle(node)), [node.title]); // eslint-disable-line react-hooks/exhaustive-deps -- the stored title only
  const saveTitle = () => {
    const next = title.trim() || kDefaultBlockTitle;
    setTitle(next);
    if (next === node.title) return;
    setProps({ title: next });
    if (transcriptionId) update.mutate({ transcriptionId, fields: { title: next } });
  };

  const remove = () => {
    if (deleteLocked(shown, trouble)) return services.toast.error(kBlockTexts.deleteLocked);
    const at = editor.api.findPath(element);
    if (at) editor.tf.removeNodes({ at });
  };

  const retry = async () => {
    if (!session) return;
    try {
      const r = await nativeCommands.retryMeetingJob(session, workspaceId ?? null);
      if (r.status === "error") throw new Error(r.error);
    } catch (e) {
      services.log.error("[meeting-notes] retry upload failed", e);
      services.toast.error(kBlockTexts.retryFailed);
    }
  };

  const copyTranscript = async () => {
    const text = transcriptText(payload.current ?? transcription);
    if (!text) return services.toast.info("No transcript to copy");
    try {
      await services.copyText(text);
      services.toast.success("Transcript copied");
    } catch {
      services.toast.error("Failed to copy transcript");
    }
  };
  const copySummary = async () => {
    const content = summarySnapshot.current?.();
    const meeting = transcriptionId && query.data ? { ...query.data, ...(content ? { summaryContent: content } : {}) } : undefined;
    const text = meetingSection(node, new Map(transcriptionId && meeting ? [[transcriptionId, meeting]] : [])).summaryMarkdown;
    if (!text) return services.toast.info("No summary to copy");
    try {
      await services.copyText(text);
      services.toast.success("Summary copied");
    } catch {
      services.toast.error("Failed to copy summary");
    }
  };

  // Renaming the speakers of the transcript as it stands, unsaved corrections included.
  const [renameSpeakersOf, setRenameSpeakersOf] = useState<Speaker[] | null>(null);
  const [renaming, setRenaming] = useState(false);
  const speakers = useMemo(() => listSpeakers(relabelSource(transcription, null)), [transcription]);
  const rename = async (inputs: string[]) => {
    if (!transcription || !renameSpeakersOf) return services.toast.error("No transcription data available");
    setRenaming(true);
    try {
      await flush.current?.("rename");
      const { fields, count } = renameSpeakers(relabelSource(transcription, payload.current), renameSpeakersOf, inputs);
      if (Object.keys(fields).length) await save(fields as Record<string, unknown>);
      services.toast.success(count === 1 ? "Updated speaker label" : `Updated ${count} speaker labels`);
      setRenameSpeakersOf(null);
    } catch (e) {
      services.log.error("[meeting-notes] failed to rename speaker:", e);
      services.toast.error("Failed to rename speaker");
    } finally {
      setRenaming(false);
    }
  };

  const recording = shown === "recording" || shown === "paused";
  useSecondTick(shown === "recording");
  const live = recording && rec.activeSessionId === session;
  const elapsed = live ? meetingElapsedMs(rec.phase, rec.recordingStartTime, rec.pausedAt, wallClock()) : 0;
  const tabsShown = recording || shown === "processing" || shown === "completed";
  const summaryAvailable = shown === "completed" && !!transcriptionId;
  const tab: TranscriptTab = view.activeTab === "summary" && summaryAvailable ? "summary" : "transcript";
  const chooseTab = useCallback((t: TranscriptTab) => setProps({ activeTab: t }), [setProps]);
  const meetingsAvailable = platformFacts().meetingsAvailable;
  const readOnly = !editable;
  const hasTranscript = transcriptText(transcription) !== "";
  const hasSegments = (transcription?.segments ?? []).some(isValidSegment);
  const busy = generating || shown === "processing" || regenerating;

  const menuItem = (label: string, icon: ReactNode, run: () => void, enabled = true, tone?: "danger") => (
    <DropdownItem icon={icon} tone={tone} disabled={!enabled} onSelect={run}>
      {label}
    </DropdownItem>
  );

  return (
    <div {...attributes} className="meeting-block" data-testid="meeting-block" data-block-id={blockId} data-status={shown} contentEditable={false}>
      <div className="meeting-block-title-row">
        <TextField
          label="Meeting title"
          hideLabel
          className="min-w-0 flex-1"
          fieldClassName="h-9 text-lead font-semibold"
          placeholder={kDefaultBlockTitle}
          value={title}
          readOnly={readOnly}
          data-ph-mask
          onChange={(e) => setTitle(e.target.value)}
          onBlur={saveTitle}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
        <span className="meeting-block-date">@ {shortDate(transcription?.createdAt)}</span>
        <Dropdown trigger={<IconButton label="Meeting actions" icon={<MoreHorizontal aria-hidden="true" />} size="sm" />}>
          {menuItem("Copy transcript", <ClipboardCopy aria-hidden="true" />, () => void copyTranscript(), shown === "completed" && hasTranscript && !regenerating)}
          {menuItem("Copy summary", <FileText aria-hidden="true" />, () => void copySummary(), shown === "completed" && summaryExists && !generating && !regenerating)}
          {pageEditable && shown === "completed" ? menuItem("Record again", <Mic aria-hidden="true" />, () => void start()) : null}
          {pageEditable ? menuItem("Regenerate transcript", <RefreshCw aria-hidden="true" />, () => void regenerate(), (shown === "completed" || shown === "failed") && !!transcriptionId && !busy) : null}
          {pageEditable ? menuItem("Rename speaker labels", <Users aria-hidden="true" />, () => setRenameSpeakersOf(speakers), speakers.length > 0 && !renaming) : null}
          {readOnly ? null : (
            <>
              <DropdownSeparator />
              {menuItem("Delete", <Trash2 aria-hidden="true" />, remove, true, "danger")}
            </>
          )}
        </Dropdown>
        {readOnly ? null : <IconButton label="Delete meeting block" icon={<X aria-hidden="true" />} size="sm" onClick={remove} />}
      </div>

      {recording ? (
        <div className="meeting-block-recording">
          {shown === "recording" ? <span className="meeting-block-dot" aria-hidden="true" /> : null}
          <span className="meeting-block-elapsed" data-testid="meeting-block-elapsed">
            {formatElapsed(elapsed)}
          </span>
          {shown === "paused" ? (
            <Button size="sm" onClick={() => void controls.resumeRecording()}>
              <Play size={14} aria-hidden="true" /> Resume
            </Button>
          ) : (
            <Button size="sm" onClick={() => void controls.pauseRecording()}>
              <Pause size={14} aria-hidden="true" /> Pause
            </Button>
          )}
          <Button size="sm" onClick={() => void stop()}>
            <Square size={14} aria-hidden="true" /> Stop
          </Button>
        </div>
      ) : null}

      {shown === "processing" && !trouble ? (
        <div className="meeting-block-processing">
          <Spinner size="sm" decorative /> Processing meeting…
        </div>
      ) : null}
      {regenerating ? (
        <div className="meeting-block-processing">
          <Spinner size="sm" decorative /> Regenerating transcript…
        </div>
      ) : null}

      {trouble?.kind === "retrying" ? (
        <div className="meeting-block-chip" data-testid="meeting-job-trouble">
          <Notice tone="info" className="flex items-center gap-2">
            <Spinner size="sm" decorative /> {trouble.text}
          </Notice>
        </div>
      ) : trouble ? (
        <div className="meeting-block-chip" data-kind="warning" data-testid="meeting-job-trouble">
          <Notice tone="warning" className="min-w-0 flex-1">
            {trouble.text}
          </Notice>
          {pageEditable ? (
            <Button size="sm" onClick={() => void retry()}>
              <RotateCcw size={14} aria-hidden="true" /> Retry
            </Button>
          ) : null}
        </div>
      ) : null}

      {shown !== "completed" && pageEditable && !recording && shown !== "processing" ? (
        <Button variant="primary" className="meeting-block-start" disabled={!meetingsAvailable} onClick={() => void start()}>
          {meetingsAvailable ? <Mic size={16} aria-hidden="true" /> : null}
          {meetingsAvailable ? "Start transcribing" : "Available on macOS"}
        </Button>
      ) : null}

      {tabsShown ? (
        <div className="meeting-block-tabs">
          <Tabs value={tab} onValueChange={chooseTab} withPanels={false}>
            <TabList
              aria-label="Summary and transcript"
              items={[...(summaryAvailable ? [{ value: "summary", label: "Summary" }] : []), { value: "transcript", label: "Transcript" }]}
            />
          </Tabs>
          {tab === "summary" && pageEditable ? (
            <Button size="sm" disabled={!online || !hasSegments || !transcriptionId || busy} onClick={() => void generate()}>
              {summaryExists ? "Regenerate summary" : "Generate summary"}
            </Button>
          ) : null}
        </div>
      ) : null}
      {tabsShown ? (
        <MeetingTranscriptView
          transcriptionId={transcriptionId}
          transcription={transcriptionId ? query.data : (node.transcriptionPreview ?? null)}
          save={save}
          tab={tab}
          onTabChange={chooseTab}
          phase={recording ? "recording" : shown === "processing" ? "processing" : null}
          generatingSummary={generating}
          regenerating={regenerating}
          readOnly={!pageEditable}
          registerFlush={registerFlush}
          registerSummarySnapshot={registerSummarySnapshot}
          onPayloadChange={onPayloadChange}
          services={services}
        />
      ) : null}
      {renameSpeakersOf ? <RenameSpeakersDialog speakers={renameSpeakersOf} saving={renaming} onSave={(inputs) => void rename(inputs)} onClose={() => setRenameSpeakersOf(null)} /> : null}

      {shown !== "completed" && pageEditable ? <p className="meeting-block-consent">{kBlockTexts.consent}</p> : null}
      <div className="sr-only" aria-live="polite" data-testid="meeting-block-announcement">
        {announcement(shown)}
      </div>
      {children}
    </div>
  );
}
