// What the main window does after a meeting stops and as its job moves: the processing window
// (the phase goes back to idle once the job has left the runner's working states, or after two
// minutes), the last completed meeting of each session for the notes, and opening the note of a
// meeting that was stopped without one. Also the routing of the floating bar's meeting requests
// and of the detector's events to the meeting controller.

import { useEffect, useLayoutEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import type { StoreApi } from "zustand";
import { paths } from "../ui/paths";
import { logger } from "../bootstrap/logger";
import { listenSafely } from "../client/events";
import type { JobList } from "./meeting-jobs";
import { meetingJobList } from "./meeting-jobs";
import { useMeetingRecording } from "./use-meeting-recording";
import { isPlainObject } from "../stores/persisted";
import { invalidMeetingPayload } from "../recording/state-record";
import { meetingRecordingStore, type MeetingRecordingState } from "./meeting-store";

export const kProcessingWindowMs = 120_000;
export const kPendingNavigationMs = 120_000;
export const kRecentTranscriptionMs = 86_400_000;

// The states in which the runner still works on a job.
const kWorking = new Set(["persisted", "uploading", "attaching", "transcribing", "updating"]);

/** Closes the processing window of `sessionId`; the phase goes back to idle unless a meeting runs. */
export function endProcessingWindow(store: StoreApi<MeetingRecordingState>, sessionId: string): void {
  const s = store.getState();
  if (s.processingSessionId !== sessionId) return;
  if (s.phase === "PROCESSING" && !s.activeSessionId) s.setPhase("IDLE");
  s.clearProcessingWindow(sessionId);
}

export interface FollowUpContext {
  now: number;
  pathname: string;
  navigate(to: string): void;
}

/** Everything a new job list settles: the processing window, the last transcriptions, the pending note. */
export function followJobList(list: JobList, store: StoreApi<MeetingRecordingState>, ctx: FollowUpContext): void {
  const processing = store.getState().processingSessionId;
  if (processing) {
    const job = list.bySession[processing];
    if (job && !kWorking.has(job.state)) endProcessingWindow(store, processing);
  }
  for (const j of list.jobs) {
    if (j.state !== "complete" || !j.transcriptionId || !j.noteId || ctx.now - j.updatedAt > kRecentTranscriptionMs) continue;
    const stored = store.getState().lastTranscriptionsBySessionId[j.sessionId];
    if (stored?.noteId === j.noteId && stored.transcriptionId === j.transcriptionId) continue;
    store.getState().setLastTranscription({ noteId: j.noteId, sessionId: j.sessionId, transcriptionId: j.transcriptionId });
  }
  const s = store.getState();
  const pending = s.pendingNavigationSessionId;
  if (!pending || s.pendingNavigationStartedAt === null) return;
  if (ctx.now - s.pendingNavigationStartedAt >= kPendingNavigationMs) {
    s.clearPendingNavigation(pending);
    return;
  }
  const job = list.bySession[pending];
  if (job?.state !== "complete" || !job.noteId || !job.workspaceId) return;
  const remembered = s.pendingNavigationPathname;
  s.clearPendingNavigation(pending);
  if (remembered === null || remembered === ctx.pathname) ctx.navigate(paths.noteDetail(job.workspaceId, job.noteId));
}

const invalid = invalidMeetingPayload;

const kEventTimeFields = ["timestamp", "detectedAt", "detectedAtMs", "detected_at_ms", "endedAt", "endedAtMs", "ended_at_ms"];

/** The time a meeting event names, if it names one. */
export function meetingEventTime(p: Record<string, unknown>): number | undefined {
  for (const f of kEventTimeFields) if (typeof p[f] === "number" && Number.isFinite(p[f])) return p[f];
  return undefined;
}

/** An absent payload, or an object whose named members, when present, have the named types. */
function optionalMembers(payload: unknown, members: Record<string, "string" | "number">): boolean {
  if (payload === null || payload === undefined) return true;
  if (!isPlainObject(payload)) return false;
  return Object.entries(members).every(([name, type]) => payload[name] === undefined || payload[name] === null || typeof payload[name] === type);
}

const stopFailed = (e: unknown) => logger.debug("global-recording-manager", "[global-recording-manager] meeting request failed", e);

/** The main window's meeting follow-ups and request routing; mounted once, by the recording manager. */
export function useMeetingFollowUps(): void {
  const meeting = useMeetingRecording();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  // The listeners read the page and the actions as they are when an event arrives.
  const live = useRef({ meeting, navigate, pathname });
  useLayoutEffect(() => {
    live.current = { meeting, navigate, pathname };
  }, [meeting, navigate, pathname]);

  useEffect(() => {
    const stops = [
      listenSafely("meeting-stop-requested", () => {
        const phase = meetingRecordingStore.getState().phase;
        if (phase === "RECORDING" || phase === "PAUSED") void live.current.meeting.stopRecording().catch(stopFailed);
      }),
      listenSafely("meeting-pause-requested", () => {
        if (meetingRecordingStore.getState().phase === "RECORDING") void live.current.meeting.pauseRecording().catch(stopFailed);
      }),
      listenSafely("meeting-resume-requested", () => {
        if (meetingRecordingStore.getState().phase === "PAUSED") void live.current.meeting.resumeRecording().catch(stopFailed);
      }),
      listenSafely("meeting-detection-start", ({ payload }) => {
        if (!optionalMembers(payload, { appName: "string", bundleId: "string", detectedAt: "number", timestamp: "number" })) return invalid("meeting-detection-start");
        if (meetingRecordingStore.getState().phase === "IDLE") void live.current.meeting.startRecording().catch(stopFailed);
      }),
      // The call ended: the detection is marked ended and a recording of it stops.
      listenSafely("meeting-ended", ({ payload }) => {
        if (!isPlainObject(payload)) return invalid("meeting-ended");
        meetingRecordingStore.getState().markMeetingEnded(meetingEventTime(payload));
        const phase = meetingRecordingStore.getState().phase;
        if (phase === "RECORDING" || phase === "PAUSED") void live.current.meeting.stopRecording().catch(stopFailed);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  // The job list, kept live while the main window is open.
  useEffect(() => {
    const settle = () =>
      followJobList(meetingJobList.snapshot, meetingRecordingStore, {
        now: Date.now(),
        pathname: live.current.pathname,
        navigate: (to) => void live.current.navigate(to),
      });
    return meetingJobList.subscribe(settle);
  }, []);

  // The processing window's two minutes, from its start (at once when already past).
  const sessionId = meetingRecordingStore((s) => s.processingSessionId);
  const startedAt = meetingRecordingStore((s) => s.processingStartedAt);
  useEffect(() => {
    if (!sessionId || startedAt === null) return;
    const timer = setTimeout(() => endProcessingWindow(meetingRecordingStore, sessionId), Math.max(0, startedAt + kProcessingWindowMs - Date.now()));
    return () => clearTimeout(timer);
  }, [sessionId, startedAt]);
}
