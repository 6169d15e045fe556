// The meeting recording controller: start, stop, pause and resume through the back end, the state
// checks that keep the meeting store in step with it, and the window-wide guards that make a second
// action while one runs a refusal. Every refusal and failure resolves to an error record.

import { nativeCommands } from "../bindings/commands.generated";
import type { MeetingRecordingConfig, MeetingRecordingState } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";
import type { CommandResult } from "../client/invoke";
import { useSettingsStore } from "../stores/settings";
import { paths } from "../ui/paths";
import type { MeetingRecordingState as MeetingStore } from "./meeting-store";
import { messageOf } from "../recording/take-rules";
import { vocabularyOptions } from "../recording/take";
import { describeMeetingError, kCaptureTexts, stopWarnings } from "./meeting-rules";
import type { StoreApi } from "zustand";

const kLog = "meeting-recording";

export const kMeetingModelId = "zarn-2";
export const kStateCheckMs = 5_000;
export const kStartTimeoutMs = 30_000;
export const kDefaultMeetingTitle = "Meeting Recording";

export const kMeetingTexts = {
  stillStarting: "Meeting recording is still starting.",
  alreadyStarting: "Meeting recording is already starting",
  unavailable: "Meeting recording is not available on this desktop.",
  stateCheckTimedOut: "Zarn could not check the current recording state. Please try again.",
  alreadyActive: "Meeting recording is already in progress",
  updateRequired: "Update required",
  permissionDenied: "Permission denied",
  startTimedOut: "Starting the meeting recording timed out. Please try again.",
  busy: "Meeting recording is busy",
  nothingToStop: "No active meeting recording to stop",
  staleStop: "Recording session changed before stop completed. Please try again.",
  stopUnconfirmed: "Could not confirm that recording stopped. Please try again.",
  cannotPause: "Meeting recording cannot pause yet",
  cannotResume: "Meeting recording cannot resume yet",
} as const;

export type MeetingResult<T> = CommandResult<T>;
const refuse = (error: string) => ({ status: "error" as const, error });

export interface StartOptions {
  workspaceId?: string | null;
  noteId?: string | null;
  title?: string | null;
  language?: string | null;
}

/** What the calling page adds to an action: its route and its way to open a note. */
export interface PageContext {
  pathname: string;
  routeWorkspaceId: string | null;
  openNoteId: string | null;
  navigate(to: string): void;
}

export interface MeetingControllerServices {
  store: StoreApi<MeetingStore>;
  now(): number;
  toast: { info(message: string): void; error(message: string): void };
  meetingsAvailable(): boolean;
  screenRecordingGranted(): Promise<boolean>;
  /** Records the granted permission for the analytics and the setup list. */
  permissionGranted(): void;
  enforceRequiredUpdate(): Promise<boolean>;
  announceAvailableUpdate(): Promise<void>;
  currentWorkspaceId(): string | null;
}

type Raced<T> = { done: true; value: T } | { done: false; pending: Promise<T> };

function race<T>(work: Promise<T>, ms: number): Promise<Raced<T>> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve({ done: false, pending: work }), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve({ done: true, value });
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(messageOf(e)));
      },
    );
  });
}

/** The options sent with the start: the start's own choices over the settings. */
export function buildMeetingConfig(options: StartOptions, fallbackWorkspaceId: string | null): MeetingRecordingConfig {
  const s = useSettingsStore.getState();
  const p: Partial<typeof s.transcriptionPersonaSettings> = s.transcriptionPersonaSettings;
  const workspaceId = options.workspaceId ?? fallbackWorkspaceId ?? null;
  const title = options.title?.trim();
  return {
    deviceId: s.selectedAudioDeviceId ?? null,
    ...(workspaceId ? vocabularyOptions(workspaceId) : { dictionaryCorrections: [], dictionaryHints: [] }),
    language: options.language ?? s.language,
    noteId: options.noteId ?? null,
    onlineModelId: kMeetingModelId,
    punctuationStyle: p.punctuationStyle ?? null,
    removeFillerWords: p.removeFillerWords ?? false,
    title: title ? title : kDefaultMeetingTitle,
    useCapitalization: p.useCapitalization ?? true,
    useParagraphs: p.useParagraphs ?? false,
    usePunctuation: p.usePunctuation ?? true,
    workspaceId,
  };
}

const kPhases = { paused: "PAUSED", processing: "PROCESSING" } as const;

export class MeetingRecordingController {
  private starting = false;
  private busy = false;
  private lateStart = false;

  constructor(private readonly services: MeetingControllerServices) {}

  private get store(): MeetingStore {
    return this.services.store.getState();
  }

  private guarded(): boolean {
    return this.starting || this.busy || this.lateStart;
  }

  /** Writes the back end's state into the store: false when it is idle. */
  private applyState(state: MeetingRecordingState): boolean {
    const m = this.store;
    if (state.phase === "idle") {
      this.clearSession();
      m.setPhase("IDLE");
      return false;
    }
    m.setActiveSessionId(state.sessionId ?? null);
    m.setRecordingWorkspaceId(state.workspaceId ?? null);
    m.setPausedAt(state.phase === "paused" ? this.services.now() : null);
    m.setRecordingStartTime(state.startedAtMs ?? null);
    m.setTargetMeetingTitle(state.title ?? null);
    m.setTargetNoteId(state.noteId ?? null);
    m.setPhase(state.phase === "paused" || state.phase === "processing" ? kPhases[state.phase] : "RECORDING");
    return true;
  }

  private clearSession(): void {
    const m = this.store;
    m.setActiveSessionId(null);
    m.setRecordingWorkspaceId(null);
    m.setPausedAt(null);
    m.setRecordingStartTime(null);
    m.setTargetMeetingTitle(null);
    m.setTargetNoteId(null);
  }

  /** Reads the back end and writes its state into the store; rejects with the error's text. */
  async syncMeetingRecordingState(): Promise<boolean> {
    const r = await nativeCommands.getMeetingRecordingState();
    if (r.status === "error") throw new Error(r.error);
    return this.applyState(r.data);
  }

  /** The same within 5 s; a later answer is not written. */
  async checkMeetingRecordingState(): Promise<"timeout" | { error: string } | boolean> {
    try {
      const r = await race(nativeCommands.getMeetingRecordingState(), kStateCheckMs);
      if (!r.done) return "timeout";
      if (r.value.status === "error") return { error: r.value.error };
      return this.applyState(r.value.data);
    } catch (e) {
      return { error: messageOf(e) };
    }
  }

  async startRecording(options: StartOptions = {}, page: PageContext): Promise<MeetingResult<{ sessionId: string }>> {
    if (this.guarded()) {
      this.services.toast.info(kMeetingTexts.stillStarting);
      return refuse(kMeetingTexts.alreadyStarting);
    }
    this.starting = true;
    try {
      return await this.start(options, page);
    } catch (e) {
      await this.checkMeetingRecordingState();
      logger.error("use-meeting-recording", "[use-meeting-recording] failed to start:", e);
      return refuse(messageOf(e) || "Unknown error");
    } finally {
      this.starting = false;
    }
  }

  private async start(options: StartOptions, page: PageContext): Promise<MeetingResult<{ sessionId: string }>> {
    if (!this.services.meetingsAvailable()) return refuse(kMeetingTexts.unavailable);
    const check = await this.checkMeetingRecordingState();
    if (check === "timeout" || typeof check === "object") {
      const text = check === "timeout" ? kMeetingTexts.stateCheckTimedOut : check.error;
      logger.warn(kLog, "[meeting-recording] state check failed", check);
      this.services.toast.error(text);
      return refuse(text);
    }
    if (check) return refuse(kMeetingTexts.alreadyActive);
    if (await this.services.enforceRequiredUpdate()) {
      this.store.setTargetNoteId(null);
      return refuse(kMeetingTexts.updateRequired);
    }
    if (!(await this.services.screenRecordingGranted())) {
      this.store.setTargetNoteId(null);
      this.services.toast.error(kCaptureTexts.permission);
      return refuse(kMeetingTexts.permissionDenied);
    }
    this.services.permissionGranted();
    const config = buildMeetingConfig(options, page.routeWorkspaceId ?? this.services.currentWorkspaceId());
    const raced = await race(nativeCommands.startMeetingRecording(config), kStartTimeoutMs);
    if (!raced.done) {
      this.services.toast.error(kMeetingTexts.startTimedOut);
      this.lateStart = true;
      void this.settleLateStart(raced.pending);
      return refuse(kMeetingTexts.startTimedOut);
    }
    const r = raced.value;
    if (r.status === "error") {
      await this.checkMeetingRecordingState();
      this.services.toast.error(describeMeetingError(r.error));
      return r;
    }
    const m = this.store;
    m.setLastTranscription(null);
    m.setActiveSessionId(r.data.sessionId);
    m.setRecordingWorkspaceId(config.workspaceId ?? null);
    m.setPausedAt(null);
    m.setPhase("RECORDING");
    m.setRecordingStartTime(this.services.now());
    m.setTargetNoteId(config.noteId ?? null);
    m.setTargetMeetingTitle(config.title ?? null);
    logger.info(kLog, "[meeting-recording] started", {
      model: kMeetingModelId,
      noteId: config.noteId,
      phase: "RECORDING",
      sessionId: r.data.sessionId,
      workspaceId: config.workspaceId,
    });
    void this.services.announceAvailableUpdate().catch((e: unknown) => logger.warn(kLog, "[meeting-recording] update announcement failed", e));
    return r;
  }

  // The controls stay refused until the late answer is in and the store shows the back end's state.
  private async settleLateStart(pending: Promise<CommandResult<{ sessionId: string }>>): Promise<void> {
    try {
      const r = await pending;
      if (r.status === "ok") logger.info(kLog, "[meeting-recording] start settled after timeout", { sessionId: r.data.sessionId });
      else logger.warn(kLog, "[meeting-recording] start failed after timeout", r.error);
    } catch (e) {
      logger.warn(kLog, "[meeting-recording] start failed after timeout", e);
    }
    try {
      await this.syncMeetingRecordingState();
    } catch (e) {
      logger.warn(kLog, "[meeting-recording] reconcile after timeout failed", e);
    } finally {
      this.lateStart = false;
    }
  }

  async stopRecording(page: PageContext): Promise<MeetingResult<unknown>> {
    if (this.guarded()) return refuse(kMeetingTexts.busy);
    const before = this.store;
    const sessionId = before.activeSessionId;
    if (!sessionId) return refuse(kMeetingTexts.nothingToStop);
    this.busy = true;
    const noted = { phase: before.phase, noteId: before.targetNoteId, workspaceId: before.recordingWorkspaceId };
    before.setPhase("PROCESSING");
    try {
      const r = await nativeCommands.stopMeetingRecording(sessionId);
      if (r.status === "error") {
        this.services.toast.error(describeMeetingError(r.error));
        await this.restore(sessionId, noted.phase);
        return r;
      }
      if (r.data.meetingSessionId !== sessionId) {
        logger.warn(kLog, "[meeting-recording] ignored stale stop result", { expected: sessionId, got: r.data.meetingSessionId });
        await this.restore(sessionId, noted.phase);
        return refuse(kMeetingTexts.staleStop);
      }
      logger.info(kLog, "[meeting-recording] stopped", { durationMs: r.data.durationMs, model: kMeetingModelId, sessionId });
      for (const warning of stopWarnings(r.data)) this.services.toast.error(warning);
      this.clearSession();
      this.store.beginProcessingWindow(sessionId);
      if (noted.noteId && noted.workspaceId) {
        if (page.openNoteId !== noted.noteId) page.navigate(paths.noteDetail(noted.workspaceId, noted.noteId));
      } else if (!noted.noteId) this.store.setPendingNavigation(sessionId, page.pathname);
      return r;
    } catch (e) {
      logger.error("use-meeting-recording", "[use-meeting-recording] failed to stop:", e);
      await this.restore(sessionId, noted.phase);
      this.services.toast.error(kMeetingTexts.stopUnconfirmed);
      return refuse(messageOf(e) || "Unknown error");
    } finally {
      this.busy = false;
    }
  }

  // After a failed stop: the back end's word, else the phase from before when nothing moved.
  private async restore(sessionId: string, phase: MeetingStore["phase"]): Promise<void> {
    const check = await this.checkMeetingRecordingState();
    if ((check === "timeout" || typeof check === "object") && this.store.activeSessionId === sessionId) this.store.setPhase(phase);
  }

  pauseRecording(): Promise<MeetingResult<null>> {
    if (this.guarded() || this.store.phase !== "RECORDING") return Promise.resolve(refuse(kMeetingTexts.cannotPause));
    return this.pauseOrResume("pause", () => {
      this.store.setPausedAt(this.services.now());
      this.store.setPhase("PAUSED");
    });
  }

  resumeRecording(): Promise<MeetingResult<null>> {
    if (this.guarded() || this.store.phase !== "PAUSED") return Promise.resolve(refuse(kMeetingTexts.cannotResume));
    const { pausedAt } = this.store;
    const requestedAt = this.services.now();
    return this.pauseOrResume("resume", () => {
      const start = this.store.recordingStartTime;
      if (start !== null && pausedAt !== null) this.store.setRecordingStartTime(start + (requestedAt - pausedAt));
      this.store.setPausedAt(null);
      this.store.setPhase("RECORDING");
    });
  }

  private async pauseOrResume(action: "pause" | "resume", apply: () => void): Promise<MeetingResult<null>> {
    this.busy = true;
    const sessionId = this.store.activeSessionId;
    try {
      const r = action === "pause" ? await nativeCommands.pauseMeetingRecording() : await nativeCommands.resumeMeetingRecording();
      if (r.status === "error") {
        this.services.toast.error(describeMeetingError(r.error));
        return r;
      }
      const m = this.store;
      if (m.activeSessionId === sessionId && m.phase !== "PROCESSING" && m.phase !== "IDLE") {
        apply();
        logger.info(kLog, `[meeting-recording] ${action === "pause" ? "paused" : "resumed"}`);
      }
      return r;
    } catch (e) {
      logger.error("use-meeting-recording", `[use-meeting-recording] failed to ${action}:`, e);
      return refuse(messageOf(e) || "Unknown error");
    } finally {
      this.busy = false;
    }
  }
}
