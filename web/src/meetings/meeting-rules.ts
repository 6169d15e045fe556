// The pure rules of the meeting views: the user's words for a meeting error, the elapsed clock,
// the silence warnings of a stopped meeting, the job predicates, the status labels and details,
// the processing label and the export file part.

import type { MeetingJobSnapshot, MeetingRecordingResult } from "../bindings/types.generated";

/** The texts that name this desktop's screen and sound capture (Linux wording). */
export const kCaptureTexts = {
  permission:
    "Screen capture permission required for meeting recording. Zarn needs a trusted connection to the X display: start it from your desktop session and try again.",
  systemAudioFailed: "Could not capture system audio. Check that the sound server is running and has an output device.",
  noComputerAudio: "No computer audio was detected. Check the sound output device before the next meeting.",
};

const kErrorDescriptions: Array<[string[], string]> = [
  [["no default input device", "no suitable input device"], "No microphone found. Please connect a microphone and try again."],
  [["failed to build mic stream", "failed to get mic config"], "Could not access the microphone. It may be in use by another app."],
  [["failed to start mic stream"], "Could not start the microphone. Try selecting a different input device."],
  [["failed to create system audio capture", "failed to start system audio"], kCaptureTexts.systemAudioFailed],
  [["already in progress"], "A meeting recording is already in progress."],
  [["no active meeting recording"], "No active meeting recording to stop."],
];

/** The user's words for a meeting command's error, tested in order; else the text itself. */
export function describeMeetingError(error: string): string {
  const lower = error.toLowerCase();
  for (const [needles, message] of kErrorDescriptions) if (needles.some((n) => lower.includes(n))) return message;
  return error;
}

/** Whole seconds as h:mm:ss from an hour on, else m:ss. */
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  return s >= 3600 ? `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export const kSilentPeak = 0.001;
export const kSilenceCheckMs = 10_000;

/** The warnings a stopped meeting's result gives, at most one per track. */
export function stopWarnings(r: Pick<MeetingRecordingResult, "durationMs" | "micPeakLevel" | "micStreamError" | "systemPeakLevel" | "systemCaptureError">): string[] {
  const long = r.durationMs >= kSilenceCheckMs;
  const out: string[] = [];
  if (r.micStreamError) out.push("The microphone stream reported an error. Review the recovered transcript and local audio before relying on it.");
  else if (long && (r.micPeakLevel ?? 0) < kSilentPeak) out.push("No microphone audio was detected. The system-audio track was still saved.");
  if (r.systemCaptureError) out.push("Computer audio capture reported an error. The microphone track was still saved.");
  else if (long && (r.systemPeakLevel ?? 0) < kSilentPeak) out.push(kCaptureTexts.noComputerAudio);
  return out;
}

export type Job = MeetingJobSnapshot;

const kInFlight = new Set(["uploading", "attaching", "transcribing", "updating"]);

export const isOpenJob = (j: Job) => j.state !== "complete" && j.state !== "deleted";
export const isInFlightJob = (j: Job) => kInFlight.has(j.state);
export const isStrugglingJob = (j: Job) => j.state === "failed" || (isOpenJob(j) && j.attemptCount > 0);
export const isRetryRunning = (j: Job) => isOpenJob(j) && j.attemptCount > 0 && j.processing;
export const needsAttention = (j: Job) => (isStrugglingJob(j) && !isRetryRunning(j)) || j.state === "waiting_auth" || j.state === "waiting_workspace";

/** The recovery button's text for the open jobs, and whether one of them needs attention. */
export function recoveryButtonText(open: Job[]): { attention: boolean; text: string } {
  const n = open.length;
  if (open.some(needsAttention)) return { attention: true, text: n === 1 ? "Recover 1 meeting" : `Recover ${n} meetings` };
  return { attention: false, text: n === 1 ? "Finishing meeting…" : `Finishing ${n} meetings…` };
}

export interface StatusContext {
  signedIn: boolean;
  currentWorkspaceId: string | null;
}

const kWorkingLabels: Record<string, string> = { uploading: "Uploading", attaching: "Linking", transcribing: "Transcribing", updating: "Saving" };

const waiting = (j: Job, c: StatusContext) => !c.signedIn || (!j.workspaceId && !c.currentWorkspaceId) || j.state === "waiting_auth" || j.state === "waiting_workspace";

export function statusLabel(j: Job, c: StatusContext): string {
  if (waiting(j, c)) return "Waiting";
  if (j.state === "failed") return "Failed";
  if (isInFlightJob(j)) {
    if (j.processing) return kWorkingLabels[j.state];
    if (j.attemptCount > 0) return "Retrying";
  }
  return "Queued";
}

const two = (n: number) => String(n).padStart(2, "0");

export function statusDetail(j: Job, c: StatusContext): string | null {
  if (!c.signedIn) return "Sign in to retry";
  if (!j.workspaceId && !c.currentWorkspaceId) return "Open a workspace to retry";
  if (j.state === "waiting_auth") return "Waiting for you to sign in";
  if (j.state === "waiting_workspace") return "Waiting for a workspace";
  if (!j.stepError) return null;
  if (statusLabel(j, c) !== "Retrying") return j.stepError;
  let detail = `${j.stepError} · attempt ${j.attemptCount} of 3`;
  if (typeof j.nextRetryAt === "number") {
    const t = new Date(j.nextRetryAt);
    detail += ` · next try ${two(t.getHours())}:${two(t.getMinutes())}`;
  }
  return detail;
}

/** The local date a job was recorded, year-month-day. */
export function recordedDate(createdAt: number): string {
  const d = new Date(createdAt);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

const kProcessingLabels: Record<string, string> = {
  uploading: "Uploading audio…",
  attaching: "Linking to note…",
  transcribing: "Transcribing…",
  updating: "Saving transcript…",
};

/** The bar's label for the processing session's job, or null. */
export function processingLabel(job: Job | undefined): string | null {
  return job ? (kProcessingLabels[job.state] ?? null) : null;
}

/** The exported file's name part: the title's letters and digits, runs of anything else as "-". */
export function exportFilePart(title: string | null | undefined): string {
  const slug = (title ?? "meeting")
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? "meeting" : slug;
}

/** Elapsed meeting time for the rail. */
export function meetingElapsedMs(phase: string, startTime: number | null, pausedAt: number | null, now: number): number {
  if (startTime === null || (phase !== "RECORDING" && phase !== "PAUSED")) return 0;
  const end = phase === "PAUSED" ? (pausedAt ?? now) : now;
  return Math.max(0, end - startTime);
}
