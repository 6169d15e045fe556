// The recording-state record the main window publishes with "recording-state-update", and the
// strict checks its receivers (and the paste-outcome listener) apply before using a payload.

import type { DictationPhase, RecordingStateRecord } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";
import { isPlainObject } from "../stores/persisted";

// The meeting's part of the record, as the meeting store keeps it.
export type MeetingPhase = "IDLE" | "RECORDING" | "PAUSED" | "PROCESSING";
export type DetectionPhase = "idle" | "potential" | "detected" | "dismissed";

export interface CallApp {
  appName: string;
  bundleId: string;
}

/** Logs a recording or meeting event whose payload failed its check. */
export const invalidMeetingPayload = (context: string) => logger.warn("meeting-events", `[meeting-events] invalid ${context} payload`);

export interface RecordingState {
  phase: DictationPhase;
  hasAllPermissions: boolean;
  isAuthenticated: boolean;
  hasCompletedOnboarding: boolean;
  isOnboardingOpen: boolean;
  detectedCallApp: CallApp | null;
  meetingDetectionPhase: DetectionPhase;
  meetingDetectionStartedAt: number | null;
  meetingDetectionUpdatedAt: number | null;
  meetingPhase: MeetingPhase;
  meetingPausedAt: number | null;
  meetingRecordingStartTime: number | null;
}

type Check = (v: unknown) => boolean;
const oneOf = (...values: string[]): Check => (v) => typeof v === "string" && values.includes(v);
const bool: Check = (v) => typeof v === "boolean";
const time: Check = (v) => v === null || (typeof v === "number" && Number.isFinite(v));
const callApp: Check = (v) =>
  v === null ||
  (isPlainObject(v) &&
    Object.keys(v).every((k) => k === "appName" || k === "bundleId") &&
    typeof v.appName === "string" &&
    v.appName.trim() !== "" &&
    typeof v.bundleId === "string" &&
    v.bundleId.trim() !== "");

const kRecordFields: Record<keyof RecordingState, Check> = {
  phase: oneOf("IDLE", "RECORDING", "TRANSCRIBING"),
  hasAllPermissions: bool,
  isAuthenticated: bool,
  hasCompletedOnboarding: bool,
  isOnboardingOpen: bool,
  detectedCallApp: callApp,
  meetingDetectionPhase: oneOf("idle", "potential", "detected", "dismissed"),
  meetingDetectionStartedAt: time,
  meetingDetectionUpdatedAt: time,
  meetingPhase: oneOf("IDLE", "RECORDING", "PAUSED", "PROCESSING"),
  meetingPausedAt: time,
  meetingRecordingStartTime: time,
};

/** The record when every member is present and valid and no other member is there; else null. */
export function parseRecordingState(payload: unknown): RecordingState | null {
  if (!isPlainObject(payload)) return null;
  const keys = Object.keys(payload);
  if (keys.some((k) => !(k in kRecordFields))) return null;
  for (const [name, check] of Object.entries(kRecordFields)) if (!(name in payload) || !check(payload[name])) return null;
  return payload as unknown as RecordingState;
}

export const asEventRecord = (r: RecordingState) => r as unknown as RecordingStateRecord;

export interface PasteOutcome {
  requestId: string;
  outcome: "applied" | "confident_failure" | "ambiguous" | "hidden_text_target";
  autoPaste: boolean;
  textLength: number;
  targetApp: string | null;
}

export function parsePasteOutcome(payload: unknown): PasteOutcome | null {
  if (!isPlainObject(payload)) return null;
  const p = payload;
  if (typeof p.requestId !== "string" || p.requestId === "") return null;
  if (!oneOf("applied", "confident_failure", "ambiguous", "hidden_text_target")(p.outcome)) return null;
  if (typeof p.autoPaste !== "boolean") return null;
  if (typeof p.textLength !== "number" || !Number.isInteger(p.textLength) || p.textLength < 0) return null;
  // The back end leaves the target out when it does not know it.
  if (p.targetApp !== undefined && p.targetApp !== null && typeof p.targetApp !== "string") return null;
  return { ...(p as unknown as PasteOutcome), targetApp: typeof p.targetApp === "string" ? p.targetApp : null };
}
