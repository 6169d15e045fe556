// What a meeting block's transcript and summary need of the window beyond the hosted meeting
// transcription: the shell's downloads, transcription and file removal, the account, the
// vocabulary and settings, local storage, timers, and whether transcript debugging is on.

import { nativeCommands } from "../../bindings/commands.generated";
import type { TranscribeFileOptions } from "../../bindings/types.generated";
import { invokePlugin, pluginCommands } from "../../client/plugin-commands";
import { downloadRemoteAudio } from "../../recording/clips";
import { vocabularyOptions } from "../../recording/take";
import { clipLanguage } from "../../recording/take-rules";
import { useAuthStore, useWorkspaceStore } from "../../stores/account";
import { useSettingsStore } from "../../stores/settings";
import type { KeyValueStore } from "./mend";
import type { Account, TranscriptionPersona } from "./regenerate";
import type { Timers } from "./save-queue";
import { transcriptDebugOn } from "./transcript-debug";

/** The meeting transcription fields the transcript and summary read. */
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

export interface TranscriptServices {
  /** Stores a remote file in the temporary folder; answers its absolute path. */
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
  /** Whether the transcript editor and the block's commit log their steps. */
  debugging(): boolean;
}

/** The main window's own services. */
export function windowTranscriptServices(): TranscriptServices {
  return {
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
      // The same hints and corrections as a take or a meeting recorded now: every active word.
      const { dictionaryHints, dictionaryCorrections } = vocabularyOptions(useWorkspaceStore.getState().currentWorkspace?.id ?? "");
      return { hints: dictionaryHints, corrections: dictionaryCorrections };
    },
    language: () => clipLanguage(useSettingsStore.getState().language),
    persona: () => ({ ...useSettingsStore.getState().transcriptionPersonaSettings }) as TranscriptionPersona,
    storage: localStorage,
    timers: { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
    now: () => Date.now(),
    newSessionId: () => crypto.randomUUID(),
    debugging: () => transcriptDebugOn(location.search, localStorage),
  };
}
