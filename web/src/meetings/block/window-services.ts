// The main window's services of the meeting blocks: the hosted backend through the window's
// client, its query gate, the clipboard, the toasts, the logger and the transcript's own.

import type { ConvexReactClient } from "convex/react";
import { toasts } from "../../ui/toasts";
import { logger } from "../../bootstrap/logger";
import { useNetworkStore } from "../../db/notes";
import { useQueryGate } from "../../hosted/gate";
import { hostedFunction } from "../../hosted/hooks";
import type { MeetingTranscription } from "../../notes/export/meetings";
import { windowTranscriptServices } from "../transcript/services";
import type { MeetingBlockServices } from "./services";

const kLog = "meeting-notes";

export function windowMeetingBlockServices(convex: ConvexReactClient): MeetingBlockServices {
  return {
    getMeeting: async (ids) => (await convex.query(hostedFunction<"query">("transcriptions:getMeeting"), { ...ids })) as MeetingTranscription | null,
    updateMeeting: (args) => convex.mutation(hostedFunction<"mutation">("transcriptions:updateMeeting"), { ...args }),
    generateSummary: (args) => convex.action(hostedFunction<"action">("transcriptions:generateMeetingSummary"), { ...args }),
    meetingAudioUrls: async (ids) => (await convex.action(hostedFunction<"action">("transcriptions:meetingAudioUrls"), { ...ids })) as { micUrl?: unknown; systemUrl?: unknown },
    useGate: () => useQueryGate(),
    useOnline: () => useNetworkStore((s) => s.isOnline),
    copyText: (text) => navigator.clipboard.writeText(text),
    toast: { success: (m) => void toasts.success(m), error: (m) => void toasts.error(m), info: (m) => void toasts.info(m), warning: (m) => void toasts.warning(m) },
    log: { debug: (m, ...v) => logger.debug(kLog, m, ...v), warn: (m, ...v) => logger.warn(kLog, m, ...v), error: (m, ...v) => logger.error(kLog, m, ...v) },
    random: Math.random,
    transcript: windowTranscriptServices(),
  };
}
