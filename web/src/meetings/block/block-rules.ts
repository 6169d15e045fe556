// The pure rules of a note's meeting block: its node, what it shows from the recording, the job
// and the transcription, the steps that move its stored status, the linking of a note to its
// meeting, the polling delays, the job-trouble texts, the copied transcript and the deletion lock.

import type { MeetingPhase } from "../meeting-store";
import { isValidSegment, segmentTime, type MeetingTranscription, type Segment } from "../../notes/export/meetings";
import { isElement, type NoteElement, type NoteNode, type NoteValue } from "../../notes/editor/value";
import { isOpenJob, isRetryRunning, isStrugglingJob, type Job } from "../meeting-rules";

export const kMeetingBlockType = "meetingNotes";
export const kDefaultBlockTitle = "Meeting";

export type BlockStatus = "idle" | "recording" | "paused" | "processing" | "completed" | "failed";
const kStatuses: readonly string[] = ["idle", "recording", "paused", "processing", "completed", "failed"];

export interface MeetingBlockNode {
  blockId?: string;
  status?: unknown;
  title?: unknown;
  recordingSessionId?: string | null;
  meetingTranscriptionId?: string | null;
  activeTab?: unknown;
  autoStart?: boolean;
  transcriptionPreview?: MeetingTranscription;
}

export type BlockPatch = Partial<Pick<MeetingBlockNode, "status" | "recordingSessionId" | "meetingTranscriptionId" | "title" | "activeTab" | "autoStart" | "transcriptionPreview">> & {
  status?: BlockStatus;
};

/** Any other stored value counts as idle. */
export const storedStatus = (node: MeetingBlockNode): BlockStatus => (typeof node.status === "string" && kStatuses.includes(node.status) ? (node.status as BlockStatus) : "idle");

export const blockTitle = (node: MeetingBlockNode): string => (typeof node.title === "string" && node.title.trim() ? node.title : kDefaultBlockTitle);

/** What the block reads of the meeting store. */
export interface RecordingView {
  phase: MeetingPhase;
  activeSessionId: string | null;
  targetNoteId: string | null;
  processingSessionId: string | null;
}

/** The block the current recording records into. */
export function isLiveBlock(node: MeetingBlockNode, rec: RecordingView, noteId: string | undefined): boolean {
  return rec.phase !== "IDLE" && !!noteId && rec.targetNoteId === noteId && !!node.recordingSessionId && rec.activeSessionId === node.recordingSessionId;
}

const kLivePhases: Record<MeetingPhase, BlockStatus> = { IDLE: "idle", RECORDING: "recording", PAUSED: "paused", PROCESSING: "processing" };

export function shownStatus(node: MeetingBlockNode, rec: RecordingView, noteId: string | undefined, job: Job | undefined): BlockStatus {
  if (isLiveBlock(node, rec, noteId)) return kLivePhases[rec.phase];
  const session = node.recordingSessionId;
  if (session && (rec.processingSessionId === session || (job && isOpenJob(job)))) return "processing";
  const stored = storedStatus(node);
  return stored === "recording" || stored === "paused" ? "idle" : stored;
}

export interface StepInputs {
  node: MeetingBlockNode;
  noteId: string | undefined;
  rec: RecordingView;
  /** The transcription the recording state or the job holds for the block's session, for this note. */
  linkedTranscriptionId: string | null;
  job: Job | undefined;
  transcriptionStatus: string | undefined;
}

export type Step = { kind: "link"; patch: BlockPatch; session: string } | { kind: "orphan" | "outcome"; patch: BlockPatch } | null;

/** The one change of the stored status the block's state calls for now, if any. */
export function nextStep({ node, rec, linkedTranscriptionId, job, transcriptionStatus }: StepInputs): Step {
  const stored = storedStatus(node);
  const session = node.recordingSessionId ?? null;
  const nothingRecords = rec.phase === "IDLE" || rec.activeSessionId === null;
  if (session && linkedTranscriptionId && !node.meetingTranscriptionId && nothingRecords)
    return { kind: "link", session, patch: { meetingTranscriptionId: linkedTranscriptionId, recordingSessionId: null, status: "processing" } };
  if (
    (stored === "recording" || stored === "paused") &&
    session &&
    rec.phase === "IDLE" &&
    !rec.activeSessionId &&
    !rec.targetNoteId &&
    !linkedTranscriptionId &&
    !node.meetingTranscriptionId
  )
    return { kind: "orphan", patch: job && isOpenJob(job) ? { status: "processing" } : { recordingSessionId: null, status: "idle" } };
  if (transcriptionStatus === "SUCCESS" && stored !== "completed") return { kind: "outcome", patch: { recordingSessionId: null, status: "completed" } };
  if (transcriptionStatus === "FAIL" && stored !== "failed") return { kind: "outcome", patch: { recordingSessionId: null, status: "failed" } };
  return null;
}

/** A block's stored status for a meeting's status: its outcome, else processing unless it already ended. */
function statusForMeeting(current: BlockStatus, meetingStatus: string | undefined): BlockStatus {
  if (meetingStatus === "SUCCESS") return "completed";
  if (meetingStatus === "FAIL") return "failed";
  return current === "completed" || current === "failed" ? current : "processing";
}

const isBlock = (n: NoteNode): n is NoteElement & MeetingBlockNode => isElement(n) && n.type === kMeetingBlockType;
const kPending: readonly string[] = ["recording", "paused", "processing"];
const isPending = (b: MeetingBlockNode) => !b.meetingTranscriptionId && kPending.includes(storedStatus(b));

function allBlocks(nodes: NoteNode[], out: Array<NoteElement & MeetingBlockNode> = []) {
  for (const n of nodes) {
    if (isBlock(n)) out.push(n);
    if (isElement(n)) allBlocks(n.children, out);
  }
  return out;
}

/** Whether the note holds the block of this transcription, or a pending block that can become it. */
export function hasMeetingAnchor(value: NoteValue, transcriptionId: string): boolean {
  return allBlocks(value).some((b) => b.meetingTranscriptionId === transcriptionId || isPending(b));
}

/** The block a meeting note gets when it has none. */
export function linkedBlock(transcriptionId: string, meetingStatus: string | undefined): NoteElement {
  return {
    type: kMeetingBlockType,
    blockId: `meeting-${transcriptionId}`,
    meetingTranscriptionId: transcriptionId,
    recordingSessionId: null,
    status: statusForMeeting("idle", meetingStatus),
    title: kDefaultBlockTitle,
    children: [{ text: "" }],
  };
}

function replaceNode(nodes: NoteNode[], target: NoteNode, make: (n: NoteElement) => NoteElement): NoteNode[] {
  return nodes.map((n) => {
    if (n === target) return make(n as NoteElement);
    if (isElement(n)) {
      const children = replaceNode(n.children, target, make);
      return children.some((c, i) => c !== n.children[i]) ? { ...n, children } : n;
    }
    return n;
  });
}

/**
 * Ties a meeting note's content to its meeting: the block of the transcription, else the one
 * pending block, is updated; with none a linked block goes after the title; with several pending
 * blocks nothing is changed, since any pick could attach the meeting to the wrong recording.
 * Answers the same value when nothing changes.
 */
export function linkMeetingBlocks(value: NoteValue, transcriptionId: string, meetingStatus?: string): NoteValue {
  const blocks = allBlocks(value);
  const linked = blocks.find((b) => b.meetingTranscriptionId === transcriptionId);
  const pending = blocks.filter(isPending);
  const target = linked ?? (pending.length === 1 ? pending[0] : undefined);
  if (target) {
    const status = statusForMeeting(storedStatus(target), meetingStatus);
    if (target.meetingTranscriptionId === transcriptionId && target.status === status && (target.recordingSessionId ?? null) === null) return value;
    return replaceNode(value, target, (n) => ({ ...n, meetingTranscriptionId: transcriptionId, status, recordingSessionId: null })) as NoteValue;
  }
  if (pending.length > 1) return value;
  const at = value[0]?.type === "title" ? 1 : 0;
  return [...value.slice(0, at), linkedBlock(transcriptionId, meetingStatus), ...value.slice(at)];
}

export const kPollIntervalMs = 3000;
export const kMinPollMs = 250;
const kPollGrowth = 1.8;
const kMaxCountedFailures = 5;
const kJitter = 0.2;

/** The wait before the next poll after `failures` failed polls in a row; `random` in [0, 1). */
export function pollDelay(failures: number, random: number): number {
  const f = Math.min(kMaxCountedFailures, Math.max(0, failures));
  const d = Math.max(kMinPollMs, Math.round(kPollIntervalMs * kPollGrowth ** f));
  return Math.max(kMinPollMs, Math.round(d + (random * 2 - 1) * kJitter * d));
}

const kRetryTexts: Record<string, string> = {
  persisted: "Retrying upload…",
  uploading: "Retrying upload…",
  attaching: "Retrying note link…",
  transcribing: "Retrying transcription…",
  updating: "Retrying transcript save…",
};
const kTroubleTexts: Record<string, string> = {
  waiting_auth: "Sign in to finish",
  waiting_workspace: "Open a workspace to finish",
  persisted: "Upload failed",
  uploading: "Upload failed",
  attaching: "Couldn't link to this note",
  transcribing: "Transcription failed",
  updating: "Couldn't save transcript",
};

export type JobTrouble = { kind: "retrying" | "failed"; text: string } | null;

/** The chip a struggling job shows on a block that is not recording. */
export function jobTrouble(job: Job | undefined, shown: BlockStatus): JobTrouble {
  if (!job || !isStrugglingJob(job) || shown === "recording" || shown === "paused") return null;
  if (isRetryRunning(job)) return { kind: "retrying", text: kRetryTexts[job.state] ?? "Retrying…" };
  return { kind: "failed", text: kTroubleTexts[job.state] ?? "Processing failed" };
}

/** Deleting is locked while the block works, unless all it shows is a job that waits for a retry. */
export function deleteLocked(shown: BlockStatus, trouble: JobTrouble): boolean {
  if (shown !== "recording" && shown !== "paused" && shown !== "processing") return false;
  return !(shown === "processing" && trouble?.kind === "failed");
}

/** The transcript as copied: numbered timed lines of the valid segments, else the combined text. */
export function transcriptText(payload: { combinedTranscript?: string; segments?: unknown[] } | undefined): string {
  const segments: Segment[] = (payload?.segments ?? []).filter(isValidSegment);
  if (segments.length > 0) return segments.map((s, i) => `[${i + 1}] ${segmentTime(s.start)} ${s.speaker}: ${s.text.trim()}`).join("\n");
  return payload?.combinedTranscript?.trim() ?? "";
}

export const hasSummary = (t: MeetingTranscription | undefined): boolean =>
  !!(t?.summaryContent?.trim() || t?.summary?.trim() || t?.summaryData?.actionItems?.length || t?.summaryData?.sections?.length);

const kAnnouncements: Record<BlockStatus, string> = {
  recording: "Meeting recording in progress.",
  paused: "Meeting recording paused.",
  processing: "Meeting transcription is processing.",
  failed: "Meeting transcription failed.",
  completed: "Meeting transcription completed.",
  idle: "Meeting transcription is idle.",
};
export const announcement = (s: BlockStatus) => kAnnouncements[s];

/** A block that counts as live for the deletion guard: its stored status records, or its session records. */
export function isGuardedBlock(node: MeetingBlockNode, activeSessionId: string | null): boolean {
  const status = typeof node.status === "string" ? node.status.toLowerCase() : "";
  return status === "recording" || status === "paused" || (!!node.recordingSessionId && node.recordingSessionId === activeSessionId);
}
