// The dictation controller: the phase of the take, its start and stop, the sound cues, the
// silence guard, the 15-minute stop and the hand-over of a good take to the clip saver.

import { nativeCommands } from "../bindings/commands.generated";
import type { RecordingCue, StreamingResult } from "../bindings/types.generated";
import type { DictationPhase } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useSettingsStore } from "../stores/settings";
import type { ClipSaver, HostedCalls } from "./clips";
import { releaseTakeAudio } from "./clips";
import type { Notify } from "./island";
import { buildRecordingOptions, ensureWorkerToken, kDictationModelId, resolvePersonalWorkspaceId, resolveRecordingDevice, type QuickRecordingTake } from "./take";
import { isLikelySilentTake, kSilenceGuardMessage, kSilenceThreshold, messageOf, stopFailureOutcome } from "./take-rules";

const kLog = "recording";

export const kMaxQuickRecordingMs = 900_000;
export const kStartingTailMs = 100;

export interface ControllerServices {
  hosted: HostedCalls;
  clips: ClipSaver;
  notify: Notify;
  now(): number;
  /** Whether a meeting is recording now (a paused one does not count). */
  meetingRecording(): boolean;
  origin(): string;
}

export class QuickRecordingController {
  private phase_: DictationPhase = "IDLE";
  private take: QuickRecordingTake | null = null;
  private starting = false;
  private stopping = false;
  private mounted = true;
  private autoStop: ReturnType<typeof setTimeout> | undefined;
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly services: ControllerServices) {}

  get phase(): DictationPhase {
    return this.phase_;
  }
  get isRecording(): boolean {
    return this.phase_ === "RECORDING";
  }
  get isTranscribing(): boolean {
    return this.phase_ === "TRANSCRIBING";
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  /** The page went away: nothing starts any more and the automatic stop is cleared. */
  unmount(): void {
    this.mounted = false;
    this.clearAutoStop();
  }

  private setPhase(phase: DictationPhase): void {
    if (this.phase_ === phase) return;
    this.phase_ = phase;
    this.clearAutoStop();
    if (phase === "RECORDING" && this.take) this.armAutoStop(this.take.startedAt);
    for (const s of this.subscribers) s();
  }

  private cuesOn(): boolean {
    return useSettingsStore.getState().soundCuesEnabled && !this.services.meetingRecording();
  }

  private cue(cue: RecordingCue, always = false): void {
    if (!always && !this.cuesOn()) return;
    void nativeCommands
      .playRecordingCue(cue)
      .then((r) => r.status === "error" && logger.warn(kLog, "[sound-effects] failed to play cue", r.error))
      .catch((e: unknown) => logger.warn(kLog, "[sound-effects] failed to play cue", e));
  }

  async startRecording(cancelled?: () => boolean): Promise<boolean> {
    if (this.phase_ === "RECORDING" || this.starting) {
      logger.debug(kLog, "Skipping duplicate start request");
      return false;
    }
    this.starting = true;
    const isTeam = useWorkspaceStore.getState().currentWorkspace?.type === "TEAM";
    const personal = resolvePersonalWorkspaceId();
    if (isTeam && !personal) {
      this.starting = false;
      this.services.notify("error", "Unable to resolve your personal workspace. Please wait for sync to complete and try again.");
      return false;
    }
    try {
      return await this.start(personal ?? useWorkspaceStore.getState().currentWorkspace?.id ?? null, cancelled);
    } finally {
      setTimeout(() => (this.starting = false), kStartingTailMs);
    }
  }

  private async start(workspaceId: string | null, cancelled?: () => boolean): Promise<boolean> {
    try {
      const device = await resolveRecordingDevice();
      const settings = useSettingsStore.getState();
      logger.debug(kLog, "Starting recording - audio device validation", {
        deviceId: device?.id ?? null,
        deviceName: device?.name ?? "unknown",
        deviceExists: device !== undefined,
        totalDevices: settings.audioDevices.length,
      });
      if (!device) {
        this.setPhase("IDLE");
        this.cue("error", true);
        this.services.notify("error", "No microphone selected. Please select a microphone in Settings.");
        logger.error(kLog, "Recording failed: no audio device selected");
        return false;
      }
      const userId = useAuthStore.getState().user?.id ?? null;
      const take: QuickRecordingTake = {
        workspaceId: workspaceId ?? "",
        userId: userId ?? "",
        language: settings.language,
        modelId: kDictationModelId,
        privateMode: settings.privateMode,
        settings: { ...settings.transcriptionPersonaSettings },
        startedAt: 0,
      };
      const options = buildRecordingOptions(take, this.services.origin());
      logger.debug(kLog, "Starting recording with settings:", {
        corrections: options.dictionaryCorrections?.length ?? 0,
        hints: options.dictionaryHints?.length ?? 0,
        snippets: options.snippets?.length ?? 0,
        captureContext: settings.captureContext,
        language: take.language,
        mode: "online",
        ...take.settings,
        workspaceId,
        modelId: take.modelId,
      });
      if (!workspaceId || !userId) throw new Error("Recording requires a user and workspace");
      await ensureWorkerToken(this.services.hosted, workspaceId, this.services.now());
      if (cancelled?.() === true || !this.mounted) return false;
      take.startedAt = this.services.now();
      const started = await nativeCommands.startRecording(options);
      if (started.status === "error") throw new Error(started.error);
      this.take = take;
      this.setPhase("RECORDING");
      this.cue("start");
      return true;
    } catch (e) {
      this.take = null;
      this.setPhase("IDLE");
      this.cue("error");
      throw e;
    }
  }

  async stopRecording(): Promise<{ text: string }> {
    if (this.stopping) {
      logger.debug(kLog, "Already stopping, ignoring duplicate stop request");
      return { text: "" };
    }
    const take = this.take;
    if (!take) return { text: "" };
    this.stopping = true;
    this.setPhase("TRANSCRIBING");
    try {
      const stopped = await nativeCommands.stopRecording();
      if (stopped.status === "error") throw new Error(stopped.error);
      return this.judge(take, stopped.data);
    } catch (e) {
      this.stopping = false;
      this.take = null;
      this.setPhase("IDLE");
      this.reportStopFailure(messageOf(e), e);
      throw e;
    } finally {
      this.stopping = false;
    }
  }

  private judge(take: QuickRecordingTake, result: StreamingResult): { text: string } {
    const text = result.text ?? "";
    const audioPath = result.audioPath?.trim() ?? "";
    const audioSaveId = result.audioSaveId?.trim() ?? "";
    const peak = typeof result.peakLevel === "number" ? result.peakLevel : null;
    const durationMs = result.durationMs ?? null;
    logger.debug(kLog, "Recording complete", { peakLevel: peak === null ? "null" : peak.toFixed(4), textLength: text.length, modelId: take.modelId });
    const deletion = result.editApplied === true && text.trim() === "";
    if (!deletion && isLikelySilentTake({ peakLevel: peak, text })) {
      const s = useSettingsStore.getState();
      const device = s.audioDevices.find((d) => d.id === s.selectedAudioDeviceId);
      logger.warn(kLog, "No audio detected - diagnostic information:", {
        deviceId: s.selectedAudioDeviceId,
        deviceName: device?.name ?? "unknown device",
        peakLevel: (peak ?? 0).toFixed(6),
        threshold: kSilenceThreshold,
        audioState: audioPath ? "saved" : audioSaveId ? "pending" : "missing",
        peakAboveZero: (peak ?? 0) > 0,
        textLength: text.length,
        durationMs,
      });
      this.setPhase("IDLE");
      if (!this.services.meetingRecording()) this.cue("error", true);
      this.services.notify(
        "error",
        `No audio detected from "${device?.name ?? "current microphone"}". Check if your microphone is muted or select a different device in Settings.`,
      );
      throw new Error(kSilenceGuardMessage);
    }
    if (result.editApplied === false && text.trim() === "") {
      logger.warn(kLog, "Edit was not applied to the selection and produced no text", { durationMs, instruction: result.editInstruction ?? null, peakLevel: peak });
      this.take = null;
      this.setPhase("IDLE");
      this.cue("error");
      this.services.notify("error", "Edit couldn't be applied — the selection changed.");
      void releaseTakeAudio({ audioPath, audioSaveId, logContext: "edit not applied" });
      return { text };
    }
    this.cue("end");
    if (deletion) {
      logger.info(kLog, "Edit applied as a deletion; skipping persistence");
      this.take = null;
      this.setPhase("IDLE");
      void releaseTakeAudio({ audioPath, audioSaveId, logContext: "edit deletion" });
      return { text };
    }
    if (!audioPath && !audioSaveId) {
      logger.error(kLog, "Session ended without audioPath or audioSaveId - failing session to prevent upload errors");
      this.setPhase("IDLE");
      this.services.notify("error", "Recording failed to save audio file.");
      throw new Error("Session ended without audioPath or audioSaveId");
    }
    this.take = null;
    this.stopping = false;
    this.setPhase("IDLE");
    setTimeout(() => void this.persistInBackground(take, { audioPath, audioSaveId, durationMs, editInstruction: result.editInstruction ?? null, text }), 0);
    return { text };
  }

  private async persistInBackground(
    take: QuickRecordingTake,
    r: { audioPath: string; audioSaveId: string; durationMs: number | null; editInstruction: string | null; text: string },
  ): Promise<void> {
    try {
      let path = r.audioPath;
      if (!path) {
        const saved = await nativeCommands.waitForDeferredRecordingAudio(r.audioSaveId);
        if (saved.status === "error") logger.error(kLog, "Deferred audio save failed after transcript completed:", saved.error);
        else if (!saved.data.trim()) logger.error(kLog, "Deferred audio save returned an empty audio path after transcript completed");
        path = saved.status === "ok" ? saved.data.trim() : "";
        if (!path) {
          this.services.notify("error", "Transcript was copied, but the audio file failed to save.");
          return;
        }
      }
      await this.services.clips.persistTranscription({ take, audioPath: path, text: r.text, durationMs: r.durationMs, editInstruction: r.editInstruction });
    } catch (e) {
      logger.error(kLog, "Background transcription persistence failed after transcript completed:", e);
      this.services.notify("error", "Transcript was copied, but the recording was not saved.");
    }
  }

  private reportStopFailure(message: string, error: unknown): void {
    const outcome = stopFailureOutcome(message);
    if (outcome.log) logger.error(kLog, "Recording failed:", error);
    if (outcome.cue) this.cue("error");
    if (outcome.notice) this.services.notify("error", outcome.notice);
  }

  private armAutoStop(startedAt: number): void {
    const wait = Math.max(0, startedAt + kMaxQuickRecordingMs - this.services.now());
    this.autoStop = setTimeout(() => {
      this.autoStop = undefined;
      logger.warn(kLog, "Auto-stopping quick recording before realtime upload limit", { maxDurationMs: kMaxQuickRecordingMs, modelId: kDictationModelId });
      this.services.notify("warning", `Quick recordings stop at ${kMaxQuickRecordingMs / 60_000} minutes. Finishing this transcript now.`);
      this.stopRecording().catch((e: unknown) => logger.error(kLog, "Failed to auto-stop limited quick recording:", e));
    }, wait);
  }

  private clearAutoStop(): void {
    if (this.autoStop !== undefined) clearTimeout(this.autoStop);
    this.autoStop = undefined;
  }
}
