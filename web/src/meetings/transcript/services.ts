// What the transcript view needs of the window: the meeting transcription on the hosted backend,
// the shell's downloads and transcription, the account, local storage, toasts and logging.

import { toast } from "sonner";
import { nativeCommands } from "../../bindings/commands.generated";
import type { TranscribeFileOptions } from "../../bindings/types.generated";
import { logger } from "../../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../../client/plugin-commands";
import { hostedClient } from "../../hosted/client";
import { hostedFunction } from "../../hosted/hooks";
import { downloadRemoteAudio } from "../../recording/clips";
import { clipLanguage } from "../../recording/take-rules";
import { useAuthStore, useWorkspaceStore } from "../../stores/account";
import { useSettingsStore } from "../../stores/settings";
import { useDictionaryWordStore } from "../../stores/simple";
import type { KeyValueStore } from "./mend";
import type { Account, TranscriptionPersona } from "./regenerate";
import type { Timers } from "./save-queue";

/** The meeting transcription fields the view reads. */
export interface MeetingTranscription {
  status?: string;
  combinedTranscript?: string | null;
  micTranscript?: string | null;
  systemTranscript?: string | null;
  segments?: unknown;
  summary?: string | null;
  summaryContent?: string | null;
  summaryData?: unknown;
  participants?: unknown;
  actionItems?: unknown;
  keyTopics?: unknown;
}

export interface TranscriptViewServices {
  getMeeting(transcriptionId: string): Promise<MeetingTranscription | null>;
  updateMeeting(transcriptionId: string, fields: Record<string, unknown>): Promise<void>;
  fetchMeetingAudioUrls(transcriptionId: string): Promise<{ micUrl?: unknown; systemUrl?: unknown }>;
  download(url: string, fileNamePrefix: string): Promise<string>;
  transcribe: typeof nativeCommands.transcribeAudioFileCommand;
  removeFile(path: string): Promise<void>;
  account(): Account | null;
  ownerIdentity(): Promise<string | null>;
  vocabulary(): Promise<{ hints: string[]; corrections: TranscribeFileOptions["dictionaryCorrections"] & object }>;
  language(): string;
  persona(): TranscriptionPersona;
  storage: KeyValueStore;
  timers: Timers;
  now(): number;
  newSessionId(): string;
  notify: { success(m: string): void; error(m: string): void; warning(m: string): void; info(m: string): void };
  debug(message: string, detail?: unknown): void;
  error(message: string, detail?: unknown): void;
}

const kLog = "meeting-transcript";

interface WordRow {
  word?: unknown;
  soundsLike?: unknown;
  isCorrection?: unknown;
  isActive?: unknown;
}

/** The main window's own services. */
export function windowTranscriptServices(): TranscriptViewServices {
  const workspaceId = () => {
    const id = useWorkspaceStore.getState().currentWorkspace?.id;
    if (!id) throw new Error("workspaceId is required");
    return id;
  };
  return {
    getMeeting: async (transcriptionId) =>
      (await hostedClient().query(hostedFunction<"query">("transcriptions:getMeeting"), { transcriptionId, workspaceId: workspaceId() })) as MeetingTranscription | null,
    updateMeeting: async (transcriptionId, fields) =>
      void (await hostedClient().mutation(hostedFunction<"mutation">("transcriptions:updateMeeting"), { transcriptionId, workspaceId: workspaceId(), fields })),
    fetchMeetingAudioUrls: async (transcriptionId) =>
      (await hostedClient().action(hostedFunction<"action">("transcriptions:meetingAudioUrls"), { transcriptionId, workspaceId: workspaceId() })) as { micUrl?: unknown; systemUrl?: unknown },
    download: async (url, fileNamePrefix) => (await downloadRemoteAudio({ url, fileNamePrefix })).absolutePath,
    transcribe: (options) => nativeCommands.transcribeAudioFileCommand(options),
    removeFile: async (path) => void (await invokePlugin(pluginCommands.fsRemove, { path, options: {} })),
    account: () => {
      const user = useAuthStore.getState().user;
      const workspace = useWorkspaceStore.getState().currentWorkspace;
      return user && workspace ? { userId: user.id, workspaceId: workspace.id } : null;
    },
    ownerIdentity: async () => useAuthStore.getState().workerTokenOwnerIdentity,
    vocabulary: async () => {
      const id = useWorkspaceStore.getState().currentWorkspace?.id ?? "";
      const words = ((useDictionaryWordStore.getState().dictionaryWordsByWorkspaceId[id] ?? []) as WordRow[]).filter((w) => w.isActive !== false && typeof w.word === "string");
      return {
        hints: words.filter((w) => !w.isCorrection).map((w) => w.word as string),
        corrections: words
          .filter((w) => w.isCorrection && typeof w.soundsLike === "string" && w.soundsLike.trim())
          .map((w) => ({ correctSpelling: w.word as string, soundsLike: (w.soundsLike as string).trim() })),
      };
    },
    language: () => clipLanguage(useSettingsStore.getState().language),
    persona: () => ({ ...useSettingsStore.getState().transcriptionPersonaSettings }) as TranscriptionPersona,
    storage: localStorage,
    timers: { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
    now: () => Date.now(),
    newSessionId: () => crypto.randomUUID(),
    notify: { success: (m) => toast.success(m), error: (m) => toast.error(m), warning: (m) => toast.warning(m), info: (m) => toast.info(m) },
    debug: (m, d) => logger.debug(kLog, m, d),
    error: (m, d) => logger.error(kLog, m, d),
  };
}
