// The toast that reports the back end's recovery of a meeting cut short by a crash: the recovery
// state is polled until it is complete or failed, and every toast replaces the one before.

import { useEffect } from "react";
import { toast } from "sonner";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";

export const kRecoveryToastId = "meeting-audio-recovery";
export const kRecoveryPollMs = 1_000;

export interface ToastOptions {
  id: string;
  closeButton: boolean;
  dismissible: boolean;
  duration: number;
}

export interface RecoveryToastDeps {
  readState(): Promise<string>;
  show(kind: "loading" | "success" | "error", message: string, options: ToastOptions): void;
  dismiss(id: string): void;
  warn(message: string, error: unknown): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const kLasting = { id: kRecoveryToastId, closeButton: true, dismissible: true, duration: Infinity };

/** Starts polling; the returned stop ends it and dismisses the toast. */
export function startRecoveryToast(deps: RecoveryToastDeps): () => void {
  let live = true;
  let shownLoading = false;
  let timer: unknown;
  const poll = async () => {
    let state: string;
    try {
      state = await deps.readState();
    } catch (e) {
      if (!live) return;
      deps.warn("[meeting-recovery] failed to read recovery state", e);
      deps.show("error", "Could not check recording recovery. Please reopen Zarn.", kLasting);
      return;
    }
    if (!live) return;
    if (state === "complete") {
      if (shownLoading) deps.show("success", "Recording audio recovered. You can record again.", { ...kLasting, duration: 4_000 });
      return;
    }
    if (state === "failed") return deps.show("error", "Could not recover all recording audio.", kLasting);
    if (state === "recovering" && !shownLoading) {
      shownLoading = true;
      deps.show("loading", "Recovering your previous recording…", { id: kRecoveryToastId, closeButton: false, dismissible: false, duration: Infinity });
    }
    timer = deps.setTimer(() => void poll(), kRecoveryPollMs);
  };
  void poll();
  return () => {
    live = false;
    if (timer !== undefined) deps.clearTimer(timer);
    deps.dismiss(kRecoveryToastId);
  };
}

export function useMeetingRecoveryToast(): void {
  useEffect(
    () =>
      startRecoveryToast({
        readState: () => nativeCommands.getMeetingRecoveryState(),
        show: (kind, message, options) => void toast[kind](message, options),
        dismiss: (id) => void toast.dismiss(id),
        warn: (message, error) => logger.warn("meeting-recovery", message, error),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      }),
    [],
  );
}
