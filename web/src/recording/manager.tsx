// The dictation half of the main window's recording hub: it mounts dictation while someone is
// signed in, keeps the back end's recording block in step with the pages' blockers, counts pastes
// and applies the floating bar's menu actions.

import { useEffect, useRef } from "react";
import { create } from "zustand";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { listenSafely } from "../client/events";
import { pasteQualified } from "../analytics/contract";
import { useAuthStore } from "../stores/account";
import { isPlainObject } from "../stores/persisted";
import { invalidMeetingPayload as invalid, parsePasteOutcome } from "./state-record";
import { useRecordingShortcuts } from "./use-recording";
import { applyMenuAction, parseMenuAction } from "./menu-actions";
import { useConvex } from "convex/react";
import { hostedFunction } from "../hosted/hooks";
import { toasts } from "../ui/toasts";
import type { DictationPhase } from "../client/event-catalogue";

const kLog = "global-recording-manager";

interface BlockerState {
  blockers: Record<string, true>;
  hasBlockers: boolean;
  addBlocker(name: string): void;
  removeBlocker(name: string): void;
}

export const recordingBlockerStore = create<BlockerState>()((set, get) => ({
  blockers: {},
  hasBlockers: false,
  addBlocker: (name) => {
    if (!name || get().blockers[name]) return;
    const blockers = { ...get().blockers, [name]: true as const };
    set({ blockers, hasBlockers: true });
  },
  removeBlocker: (name) => {
    if (!get().blockers[name]) return;
    const { [name]: _gone, ...blockers } = get().blockers;
    set({ blockers, hasBlockers: Object.keys(blockers).length > 0 });
  },
}));

/** What the meeting half reads of dictation. */
export interface DictationHalf {
  signedIn: boolean;
  hasAllPermissions: boolean;
  recordingPhase: DictationPhase;
  /** The dictation phase as the listeners registered at mount read it. */
  dictationPhase: { current: DictationPhase };
}

/** Dictation for the main window; `meetingRecording` says whether a meeting records now. */
export function useDictationManager(meetingRecording: () => boolean): DictationHalf {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const { hasAllPermissions, recordingPhase } = useRecordingShortcuts(!signedIn, meetingRecording);
  const dictationPhase = useRef<DictationPhase>("IDLE");
  const convex = useConvex();

  // The back end's recording block follows the blockers, in order, through one chain.
  const chain = useRef<Promise<void>>(Promise.resolve());
  const hasBlockers = recordingBlockerStore((s) => s.hasBlockers);
  const resetDone = useRef(false);
  useEffect(() => {
    const blocked = hasBlockers;
    const first = !resetDone.current;
    resetDone.current = true;
    chain.current = chain.current.then(async () => {
      if (first) {
        try {
          const r = await nativeCommands.resetRendererRecordingBlocks();
          if (r.status === "error") logger.debug(kLog, "[global-recording-manager] Renderer block reset failed:", r.error);
        } catch (e) {
          logger.debug(kLog, "[global-recording-manager] Failed to reset renderer recording blocks:", e);
        }
      }
      try {
        const r = await nativeCommands.setRecordingBlocked("external-blockers", blocked);
        if (r.status === "error") logger.debug(kLog, "[global-recording-manager] Failed to set recording blocked:", r.error);
      } catch (e) {
        logger.debug(kLog, "[global-recording-manager] Failed to set recording blocked:", e);
      }
    });
  }, [hasBlockers]);

  useEffect(() => {
    const stops = [
      listenSafely("update-blocking", ({ payload }) => {
        if (!isPlainObject(payload) || typeof payload.blocking !== "boolean") return invalid("update-blocking");
        if (payload.blocking) recordingBlockerStore.getState().addBlocker("update-modal");
        else recordingBlockerStore.getState().removeBlocker("update-modal");
      }),
      listenSafely("paste-outcome", ({ payload }) => {
        const p = parsePasteOutcome(payload);
        if (!p) return logger.warn("paste-outcome", "[paste-outcome] invalid payload");
        pasteQualified(p, useAuthStore.getState().user?.createdAt);
      }),
      listenSafely("floating-bar-menu-action", ({ payload }) => {
        const action = parseMenuAction(payload);
        if (!action) return invalid("floating-bar-menu-action");
        void applyMenuAction(action, {
          phase: () => dictationPhase.current,
          toastError: (m) => void toasts.error(m),
          updateTranscriptionSettings: (fields) => convex.mutation(hostedFunction<"mutation">("users:updateTranscriptionSettings"), fields),
          updateProfile: (fields) => convex.mutation(hostedFunction<"mutation">("users:updateProfile"), fields),
        });
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [convex]);

  useEffect(() => {
    dictationPhase.current = recordingPhase;
  }, [recordingPhase]);

  return { signedIn, hasAllPermissions, recordingPhase, dictationPhase };
}
