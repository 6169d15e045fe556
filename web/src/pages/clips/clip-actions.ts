// The clip history's actions: playback through one player, downloads, deletion, turning a clip
// into a note and regenerating it. The clip helpers (signed addresses, remote downloads, the
// temporary-folder rule, storing a clip) come in through `ClipHelpers`.

import type { CommandResult, TranscribeFileOptions, TranscriptionResult } from "../../client";
import { transcriptionVocabulary, type DictionaryWord, type Snippet } from "../resources/items";
import {
  audioExtension,
  audioMimeType,
  clipLanguage,
  downloadFileName,
  isCloudReference,
  isLocalReference,
  localPath,
  noteContentFromText,
  replaceParams,
  type Clip,
} from "./clip-logic";

export interface ClipHelpers {
  /** "transcriptions:quickAudioUrl": the clip's signed address. */
  fetchQuickAudioUrl(transcriptionId: string, workspaceId: string): Promise<{ url?: unknown }>;
  /** Downloads a remote file into the temporary folder; answers its path. */
  downloadRemoteAudio(url: string, namePrefix: string): Promise<string>;
  /** Whether a local path lies inside the application's folder in the temporary directory. */
  isUnderTempAudioDir(path: string): Promise<boolean>;
  readAudioFile(path: string, name: string, type: string): Promise<File>;
  createQuickTranscription(args: Record<string, unknown>): Promise<unknown>;
  removeFile(path: string): Promise<void>;
}

export interface ClipCommands {
  prepareAudioForPlayback(audioPath: string): Promise<CommandResult<string>>;
  downloadAudioFile(url: string, filename: string): Promise<CommandResult<null>>;
  saveAudioFileToDownloads(audioPath: string, filename: string): Promise<CommandResult<null>>;
  transcribeAudioFileCommand(options: TranscribeFileOptions): Promise<CommandResult<TranscriptionResult>>;
}

export interface AudioPlayer {
  load(src: string): void;
  play(): Promise<void>;
  pause(): void;
  stop(): void;
  onEnded(handler: () => void): void;
}

export interface ClipDeps {
  helpers: ClipHelpers;
  commands: ClipCommands;
  player: AudioPlayer;
  assetUrl(path: string): string;
  workspaceId(): string | null;
  isOnline(): boolean;
  now(): number;
  snippets(): Promise<Snippet[]>;
  vocabulary(): Promise<DictionaryWord[]>;
  persona(): Record<string, unknown>;
  settingsLanguage(): string | null;
  removeClips(ids: string[], workspaceId: string): Promise<void>;
  /** Refetches what a removed or added clip changes: the clip, statistics and workspace queries. */
  refreshClipQueries(): void;
  createNote(workspaceId: string, title: string, contentJson: unknown[]): Promise<string>;
  openNote(workspaceId: string, noteId: string): void;
  copy(text: string): Promise<void>;
  refetch(): void;
  toast: { success(t: string): void; error(t: string): void; info(t: string): void };
  log(message: string, ...values: unknown[]): void;
}

const text = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : typeof e === "string" && e ? e : fallback);
const ok = <T>(r: CommandResult<T>): T => {
  if (r.status === "error") throw new Error(r.error);
  return r.data;
};

/** What runs: the list disables an action while it does, and a second start of it does nothing. */
export interface ClipsBusy {
  regenerating: ReadonlySet<string>;
  creatingNote: boolean;
  deleting: boolean;
}

export function createClipActions(deps: ClipDeps) {
  let loaded: string | null = null;
  let playing = false;
  const regenerating = new Set<string>();
  let creatingNote = false;
  let deleting = false;
  // One snapshot per change, so that a subscriber reading it twice sees the same value.
  let snapshot: { loaded: string | null; playing: boolean } = { loaded, playing };
  let busy: ClipsBusy = { regenerating: new Set(), creatingNote, deleting };
  const listeners = new Set<() => void>();
  const changed = () => {
    if (snapshot.loaded !== loaded || snapshot.playing !== playing) snapshot = { loaded, playing };
    busy = { regenerating: new Set(regenerating), creatingNote, deleting };
    listeners.forEach((l) => l());
  };
  deps.player.onEnded(() => {
    loaded = null;
    playing = false;
    changed();
  });

  async function signedUrl(clip: Clip, context: string): Promise<string> {
    const workspaceId = deps.workspaceId() ?? "";
    let answer: { url?: unknown };
    try {
      answer = await deps.helpers.fetchQuickAudioUrl(clip.id, workspaceId);
    } catch (e) {
      deps.log(`[history-table] Failed to get signed URL for ${context}`, e);
      throw new Error("Failed to get audio URL from server");
    }
    if (typeof answer?.url !== "string" || !/^https?:\/\//i.test(answer.url)) throw new Error("Audio file is not available in cloud storage");
    return answer.url;
  }

  async function play(clip: Clip): Promise<void> {
    if (loaded === clip.id) {
      if (playing) deps.player.pause();
      else await deps.player.play();
      playing = !playing;
      return changed();
    }
    deps.player.stop();
    loaded = null;
    playing = false;
    changed();
    try {
      const ref = clip.micBlobUrl?.trim() ?? "";
      let file: string;
      if (isCloudReference(clip)) file = await deps.helpers.downloadRemoteAudio(await signedUrl(clip, "playback"), `playback-${clip.id}`);
      else if (isLocalReference(ref)) file = localPath(ref);
      else throw new Error(ref ? "No valid audio source available for playback" : "No audio file available");
      const prepared = ok(await deps.commands.prepareAudioForPlayback(file));
      deps.player.load(deps.assetUrl(prepared));
      loaded = clip.id;
      await deps.player.play();
      playing = true;
      changed();
    } catch (e) {
      deps.log("[history-table] Playback error:", e);
      deps.toast.error(`Failed to play audio: ${text(e, "unknown error")}`);
    }
  }

  async function saveOne(clip: Clip): Promise<void> {
    const ref = clip.micBlobUrl?.trim() ?? "";
    if (!ref) throw new Error("No audio file available for download");
    if (isCloudReference(clip)) {
      const url = await signedUrl(clip, "download");
      return void ok(await deps.commands.downloadAudioFile(url, downloadFileName(url, clip.createdAt)));
    }
    if (/^https?:\/\//i.test(ref)) return void ok(await deps.commands.downloadAudioFile(ref, downloadFileName(ref, clip.createdAt)));
    if (isLocalReference(ref)) {
      const path = localPath(ref);
      return void ok(await deps.commands.saveAudioFileToDownloads(path, downloadFileName(path, clip.createdAt)));
    }
    throw new Error("No valid audio source available for download");
  }

  async function download(clip: Clip): Promise<void> {
    try {
      await saveOne(clip);
      deps.toast.success("Audio file saved to Downloads folder");
    } catch (e) {
      deps.log("[history-table] Download error:", e);
      deps.toast.error(`Failed to download audio: ${text(e, "unknown error")}`);
    }
  }

  async function downloadMany(clips: Clip[]): Promise<void> {
    try {
      for (const clip of clips) await saveOne(clip);
      deps.toast.success(clips.length === 1 ? "Audio file saved to Downloads folder" : `Downloaded ${clips.length} audio files`);
    } catch (e) {
      deps.toast.error(`Failed to download recordings: ${text(e, "unknown error")}`);
    }
  }

  async function remove(clips: Clip[]): Promise<string[]> {
    if (deleting) return [];
    if (!deps.isOnline()) {
      deps.toast.error("Reconnect to delete clips.");
      return [];
    }
    const one = clips.length === 1;
    deleting = true;
    changed();
    try {
      await deps.removeClips(
        clips.map((c) => c.id),
        deps.workspaceId() ?? "",
      );
      deps.toast.success(one ? "Clip deleted" : `${clips.length} clips deleted`);
      deps.refreshClipQueries();
      deps.refetch();
      return clips.map((c) => c.id);
    } catch (e) {
      deps.toast.error(text(e, one ? "Failed to delete clip" : "Failed to delete selected clips"));
      return [];
    } finally {
      deleting = false;
      changed();
    }
  }

  async function turnIntoNote(clip: Clip): Promise<void> {
    if (creatingNote) return;
    const workspaceId = deps.workspaceId();
    if (!workspaceId) return deps.toast.error("No workspace selected");
    if (!clip.micTranscript?.trim()) return deps.toast.error("No text available for this clip");
    creatingNote = true;
    changed();
    try {
      const noteId = await deps.createNote(workspaceId, "Untitled note", noteContentFromText(clip.micTranscript));
      deps.toast.success("Note created");
      deps.openNote(workspaceId, noteId);
    } catch (e) {
      deps.toast.error(text(e, "Could not create note"));
    } finally {
      creatingNote = false;
      changed();
    }
  }

  async function regenerate(clip: Clip): Promise<void> {
    if (regenerating.has(clip.id)) return;
    deps.toast.info("Retrying clip…");
    const ref = clip.micBlobUrl?.trim() ?? "";
    if (!ref) return deps.toast.error("No audio file available to retry");
    if (!deps.isOnline()) return deps.toast.error("Reconnect to the internet to retry this clip.");
    regenerating.add(clip.id);
    changed();
    let download: string | null = null;
    try {
      const params = await deps.snippets().then(replaceParams, (e: unknown) => {
        deps.log("[api] Failed to load snippets for replace params", e);
        return [];
      });
      let audioPath: string;
      if (isCloudReference(clip)) {
        const url = await signedUrl(clip, "audio");
        download = await deps.helpers.downloadRemoteAudio(url, `retry-${clip.id}-${deps.now()}`);
        audioPath = download;
      } else if (isLocalReference(ref)) {
        const path = localPath(ref);
        let safe = false;
        try {
          safe = await deps.helpers.isUnderTempAudioDir(path);
        } catch (e) {
          deps.log("Failed to access local audio file", e);
          throw new Error("Failed to access local audio file");
        }
        if (!safe) throw new Error("Refusing to read audio from an unsafe local path");
        audioPath = path;
      } else {
        throw new Error("No valid audio source available for retry");
      }
      const vocabulary = transcriptionVocabulary(await deps.vocabulary().catch(() => [] as DictionaryWord[]));
      const persona = deps.persona();
      const language = clipLanguage(clip.language || deps.settingsLanguage());
      const result = ok(
        await deps.commands.transcribeAudioFileCommand({
          audioPath,
          language,
          ...vocabulary,
          onlineModelId: "dictation",
          replaceParams: params,
          punctuationStyle: (persona.punctuationStyle as TranscribeFileOptions["punctuationStyle"]) ?? null,
          rambleMode: persona.rambleMode === true,
          removeFillerWords: persona.removeFillerWords === true,
          useCapitalization: persona.useCapitalization !== false,
          useParagraphs: persona.useParagraphs === true,
          usePunctuation: persona.usePunctuation !== false,
          useSpokenPunctuation: persona.useSpokenPunctuation === true,
        }),
      );
      const ext = audioExtension(ref);
      const file = await deps.helpers.readAudioFile(audioPath, `retry-${clip.id}.${ext}`, audioMimeType(ext));
      await deps.helpers.createQuickTranscription({
        text: result.text,
        duration: result.duration,
        wordCount: (result as { wordCount?: number }).wordCount,
        language,
        localPath: audioPath,
        file,
        workspaceId: deps.workspaceId(),
        metadata: {
          modelId: "dictation",
          provider: (result as { metadata?: unknown }).metadata,
          replaceParams: params,
          retryOf: clip.id,
          source: "retry",
          transcriptionMethod: "online",
          transcriptionSettings: persona,
        },
      });
      deps.refreshClipQueries();
      deps.toast.success("Retry saved as a new clip");
      deps.refetch();
    } catch (e) {
      deps.toast.error(text(e, "Failed to retry transcription. Please try again."));
    } finally {
      if (download) await deps.helpers.removeFile(download).catch((e: unknown) => deps.log("Failed to clean up temp file:", e));
      regenerating.delete(clip.id);
      changed();
    }
  }

  return {
    play,
    download,
    downloadMany,
    remove,
    turnIntoNote,
    regenerate,
    copy: async (clip: Clip) => {
      try {
        await deps.copy(clip.micTranscript ?? "");
        deps.toast.success("Copied to clipboard");
      } catch {
        deps.toast.error("Failed to copy text");
      }
    },
    playback: () => snapshot,
    busy: () => busy,
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}

export type ClipActions = ReturnType<typeof createClipActions>;
