// The router of start and stop requests: the shortcut and the floating bar's button, debounced,
// checked against sign-in, permissions and connectivity, with a stop asked for during a start
// kept until the take has started.

import { logger } from "../bootstrap/logger";
import { useAuthStore } from "../stores/account";
import { usePermissionsStore } from "../stores/simple";
import { isUpdateBlocking } from "../update/update-check";
import type { NotificationRoute } from "./island";
import type { QuickRecordingController } from "./quick-recording";
import { isNetworkOnline } from "./take";
import { describeMicrophoneError, kSilenceGuardMessage, messageOf } from "./take-rules";

const kLog = "shortcuts";

export const kRequestDebounceMs = 100;

export type RequestSource = "shortcut" | "button";

export interface RouterServices {
  now(): number;
  /** Whether the web view reports that it is online. */
  online(): boolean;
}

export class RecordingRouter {
  private disabled = false;
  private lastAccepted = -Infinity;
  private startInFlight = false;
  private pendingStop = false;

  constructor(
    private readonly controller: QuickRecordingController,
    private readonly route: NotificationRoute,
    private readonly services: RouterServices,
  ) {}

  setDisabled(disabled: boolean): void {
    this.disabled = disabled;
  }

  /** "recording-state-shortcut": a press while a take records or starts is a forced stop. */
  onShortcut(payload: boolean): void {
    if (payload && isUpdateBlocking()) return;
    if (!payload || this.controller.isRecording || this.startInFlight) this.request(false, { forced: true });
    else this.request(true, { source: "shortcut" });
  }

  /** "recording-state" from the floating bar (and the back end's false after a failed start). */
  onButton(payload: boolean, track: (action: "start" | "stop") => void): void {
    if (payload && isUpdateBlocking()) return;
    track(payload ? "start" : "stop");
    this.request(payload, { source: "button" });
  }

  request(desired: boolean, { forced = false, source }: { forced?: boolean; source?: RequestSource } = {}): void {
    if (this.disabled) return;
    if (!forced) {
      const now = this.services.now();
      if (now - this.lastAccepted < kRequestDebounceMs) return;
      this.lastAccepted = now;
    }
    if (!useAuthStore.getState().isAuthenticated) {
      logger.debug(kLog, "Ignoring keyboard event - user not authenticated");
      return;
    }
    if (this.controller.isTranscribing && !forced) return;
    if (!usePermissionsStore.getState().permissionsGranted.microphone) {
      logger.debug(kLog, "Ignoring keyboard event - missing microphone permission");
      return;
    }
    if (desired) {
      if (this.controller.isRecording) return;
      if (this.startInFlight) {
        this.pendingStop = true;
        return;
      }
      if (source) this.route.setFromShortcut(source === "shortcut");
      void this.beginStart();
      return;
    }
    if (this.startInFlight) this.pendingStop = true;
    else if (this.controller.isRecording || forced) void this.stop(forced);
  }

  private async beginStart(): Promise<void> {
    if (this.disabled || isUpdateBlocking()) return;
    if (!useAuthStore.getState().isAuthenticated) {
      logger.debug(kLog, "Recording disabled - user not authenticated");
      return;
    }
    this.startInFlight = true;
    let started = false;
    try {
      if (!usePermissionsStore.getState().permissionsGranted.microphone) {
        logger.warn(kLog, "Missing microphone permission");
        this.route.notify("error", "Microphone permission required. Please complete onboarding.");
      } else if (!this.services.online()) {
        this.route.notify("error", "Reconnect to the internet before recording.");
      } else {
        started = await this.controller.startRecording(() => this.pendingStop || this.disabled || isUpdateBlocking());
      }
    } catch (e) {
      logger.error(kLog, "Recording start failed:", e);
      this.route.notify("error", describeMicrophoneError(e) ?? "Failed to start recording. Please try again.");
    } finally {
      this.startInFlight = false;
      if (!started) this.pendingStop = false;
    }
    if (started && this.pendingStop) {
      this.pendingStop = false;
      await this.stop(true);
    }
  }

  private async stop(forced: boolean): Promise<void> {
    if (this.disabled || !(forced || this.controller.isRecording)) return;
    try {
      await this.controller.stopRecording();
    } catch (e) {
      const message = messageOf(e);
      if (message === kSilenceGuardMessage || message.includes("No active recording session")) return;
      if (isNetworkOnline()) logger.error(kLog, "Transcription failed:", e);
      else this.route.notify("error", "Connection lost. Reconnect to finish transcribing.");
    }
  }
}
