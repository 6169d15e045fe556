// Saving a dictation take as a clip on the hosted backend: the signed upload through an upload
// intent, the clip record, and the clean-up of the take's audio file in the take folder. A clip
// that cannot be saved now is not queued: the user is told and the file goes (unless the account
// changed, when the file stays for the right account).

import { nativeCommands } from "../bindings/commands.generated";
import type { SignedUploadHeader } from "../bindings/types.generated";
import { emit } from "../client/events";
import { invokePlugin, kTempDirectory, pluginCommands } from "../client/plugin-commands";
import { logger } from "../bootstrap/logger";
import type { Notify } from "./island";
import type { HostedCalls, QuickRecordingTake } from "./take";
import { clipLanguage, countWords, isInsideFolder, isRetryableFailure, messageOf, remoteAudioExtension } from "./take-rules";

export type { HostedCalls };

const kLog = "recording";

export interface ClipServices {
  hosted: HostedCalls;
  now(): number;
  sleep(ms: number): Promise<void>;
  isOnline(): boolean;
  notify: Notify;
  /** Product analytics through the main window's tracking context. */
  track(event: string, properties: Record<string, unknown>): void;
  signedInUserId(): string | null;
  currentWorkspaceId(): string | null;
  enforceRequiredUpdate(): Promise<boolean>;
  /** Marks the cached workspace, transcription and statistics queries stale. */
  markStale(workspaceId: string, userId: string): void;
}

export interface UploadIntent {
  upload: { method: string; url: string; headers?: Record<string, unknown>; fields?: Record<string, unknown> };
  pathname: string;
  uploadToken: string;
  url: string;
}

export interface UploadedFile {
  pathname: string;
  uploadToken: string;
  url: string;
}

export const kIntentRetryDelaysMs = [250, 750, 1500] as const;

// The folder the back end writes takes into: "$TMPDIR/zarn", as the shell resolves it.
let takeFolder: Promise<string> | undefined;

export function takeAudioFolder(): Promise<string> {
  takeFolder ??= (async () => {
    const temp = await invokePlugin<string>(pluginCommands.pathResolveDirectory, { directory: kTempDirectory });
    return invokePlugin<string>(pluginCommands.pathJoin, { paths: [temp, "zarn"] });
  })().catch((e: unknown) => {
    takeFolder = undefined;
    throw e;
  });
  return takeFolder;
}

/** Whether a path lies in the take folder; false when the folder cannot be resolved. */
export async function isUnderTempAudioDir(path: string): Promise<boolean> {
  try {
    return isInsideFolder(path, await takeAudioFolder());
  } catch (e) {
    logger.warn(kLog, "Failed to resolve the temporary audio folder", e);
    return false;
  }
}

/** Removes a take's file when it lies in the take folder; never fails. */
export async function deleteTakeAudio(path: string, reason: string): Promise<void> {
  if (!(await isUnderTempAudioDir(path))) {
    logger.warn(kLog, `Refusing to delete audio at unsafe path (${reason}):`, path);
    return;
  }
  try {
    await invokePlugin(pluginCommands.fsRemove, { path });
  } catch (e) {
    logger.warn(kLog, `Failed to delete audio file (${reason}):`, e);
  }
}

/** Removes a take's file, waiting for a deferred save first when only its id is known; never fails. */
export async function releaseTakeAudio({ audioPath, audioSaveId, logContext }: { audioPath?: string | null; audioSaveId?: string | null; logContext: string }): Promise<void> {
  if (audioPath) return deleteTakeAudio(audioPath, logContext);
  if (!audioSaveId) return;
  try {
    const saved = await nativeCommands.waitForDeferredRecordingAudio(audioSaveId);
    if (saved.status === "error") {
      logger.warn(kLog, `Deferred audio save failed; nothing to clean up (${logContext}):`, saved.error);
      return;
    }
    if (saved.data.trim()) await deleteTakeAudio(saved.data.trim(), logContext);
  } catch (e) {
    logger.warn(kLog, `Failed to wait for deferred audio save (${logContext}):`, e);
  }
}

function textMap(map: Record<string, unknown> | undefined): Array<[string, string]> {
  return Object.entries(map ?? {}).map(([name, value]) => {
    if (typeof value !== "string") throw new Error(`Signed upload field '${name}' was not a string`);
    return [name, value];
  });
}

// The browser's own upload, for a file without a local path: progress by bytes sent.
function browserUpload(intent: UploadIntent, file: File, onProgress: (p: number) => void): Promise<void> {
  const headers = textMap(intent.upload.headers);
  const fields = textMap(intent.upload.fields);
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open(intent.upload.method, intent.upload.url);
    request.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(Math.min(99, Math.max(0, Math.round((e.loaded / e.total) * 100))));
    };
    request.onerror = () => reject(new Error("Upload network error"));
    request.onload = () => (request.status >= 200 && request.status < 300 ? resolve() : reject(new Error(`Upload failed: ${request.status}`)));
    if (intent.upload.method.toUpperCase() === "PUT") {
      for (const [k, v] of headers) request.setRequestHeader(k, v);
      request.send(file);
    } else {
      const form = new FormData();
      for (const [k, v] of fields) form.append(k, v);
      form.append("file", file);
      request.send(form);
    }
  });
}

export interface QuickTranscriptionInput {
  file: File;
  text: string;
  duration?: number;
  language: string;
  localPath?: string;
  metadata: Record<string, unknown>;
  wordCount: number;
  workspaceId?: string;
}

export interface PersistInput {
  take: QuickRecordingTake;
  audioPath: string;
  text: string;
  durationMs?: number | null;
  editInstruction?: string | null;
}

export class ClipSaver {
  constructor(private readonly services: ClipServices) {}

  /** Creates the intent (retrying transient failures), sends the bytes and returns the stored object. */
  async uploadWithIntent({
    file,
    localPath,
    onProgress = () => {},
    purpose,
    workspaceId,
  }: {
    file?: File;
    localPath?: string;
    onProgress?: (percent: number) => void;
    purpose?: string;
    workspaceId?: string;
  }): Promise<UploadedFile> {
    const args: Record<string, unknown> = {
      contentType: file?.type || "application/octet-stream",
      filename: file?.name ?? "",
      sizeBytes: file?.size ?? 0,
    };
    if (purpose !== undefined) args.purpose = purpose;
    if (workspaceId !== undefined) args.workspaceId = workspaceId;
    const total = kIntentRetryDelaysMs.length + 1;
    let intent: UploadIntent | undefined;
    for (let call = 1; !intent; call++) {
      try {
        intent = (await this.services.hosted.action("uploads:createIntent", args)) as UploadIntent;
      } catch (e) {
        if (call >= total || !isRetryableFailure(e)) throw e;
        const delay = kIntentRetryDelaysMs[call - 1];
        logger.warn(kLog, `[upload] Upload intent failed; retrying ${call + 1}/${total} in ${delay}ms: ${messageOf(e) || "Unknown error"}`);
        await this.services.sleep(delay);
      }
    }
    if (localPath && intent.upload.method.toUpperCase() === "PUT") {
      const headers: SignedUploadHeader[] = textMap(intent.upload.headers).map(([key, value]) => ({ key, value }));
      const sent = await nativeCommands.uploadSignedFile(intent.upload.url, "PUT", headers, localPath);
      if (sent.status === "error") throw new Error(sent.error);
      onProgress(99);
    } else {
      if (!file || typeof File === "undefined" || !(file instanceof File)) throw new Error("A browser File is required when no local upload path is provided");
      await browserUpload(intent, file, onProgress);
    }
    onProgress(100);
    return { pathname: intent.pathname, uploadToken: intent.uploadToken, url: intent.url };
  }

  async discardUpload({ uploadToken, url }: UploadedFile | { uploadToken: string; url: string }): Promise<void> {
    await this.services.hosted.mutation("uploads:discard", { uploadToken, url });
  }

  async createQuickTranscription(input: QuickTranscriptionInput): Promise<Record<string, unknown>> {
    const transcript = input.text.trim();
    if (!transcript) throw new Error("No transcription text provided");
    const workspaceId = input.workspaceId ?? this.services.currentWorkspaceId();
    if (!workspaceId) throw new Error("No workspace selected");
    const uploaded = await this.uploadWithIntent({ file: input.file, localPath: input.localPath, purpose: "quick-transcription", workspaceId });
    if (!this.services.isOnline()) {
      await this.discardUpload(uploaded).catch(() => {});
      throw new Error("You are offline. Please reconnect to continue.");
    }
    const args: Record<string, unknown> = {
      language: input.language,
      metadata: input.metadata,
      micBlobUrl: uploaded.url,
      transcript,
      wordCount: input.wordCount,
      workspaceId,
    };
    if (input.duration !== undefined) args.duration = input.duration;
    return (await this.services.hosted.mutation("transcriptions:createSuccessfulQuick", args)) as Record<string, unknown>;
  }

  /** The background save of one finished take; it tells the user itself and never throws. */
  async persistTranscription({ take, audioPath, text, durationMs, editInstruction }: PersistInput): Promise<void> {
    const s = this.services;
    if (!audioPath.trim()) {
      logger.error(kLog, "persistTranscription called with invalid audioPath - this should not happen");
      s.notify("error", "Failed to save recording: missing audio file.");
      return;
    }
    if (s.signedInUserId() !== take.userId) {
      s.notify("error", "Sign in with the recording account before saving this audio.");
      return;
    }
    const transcript = text.trim();
    if (!transcript) {
      logger.info(kLog, "Skipping persistence for empty transcript result");
      await deleteTakeAudio(audioPath, "empty transcript");
      return;
    }
    if (await s.enforceRequiredUpdate()) {
      await deleteTakeAudio(audioPath, "required update block");
      return;
    }
    const wordCount = countWords(transcript);
    const instruction = editInstruction?.trim() ?? "";
    if (!take.privateMode)
      s.track("clip_created", {
        durationSeconds: durationMs ? Math.round(durationMs / 1000) : 0,
        editMode: instruction !== "",
        modelId: take.modelId,
        transcriptionMethod: "online",
        wordCount,
      });
    if (take.privateMode) {
      logger.debug(kLog, "Private mode - skipping clip persistence, emitting event only");
      await this.announce(transcript);
      await deleteTakeAudio(audioPath, "private mode");
      return;
    }
    if (!s.isOnline()) {
      logger.warn(kLog, "Offline during persistence; quick recording retry queue is disabled");
      s.notify("error", "Upload failed. Check your connection and try again.");
      await deleteTakeAudio(audioPath, "offline persistence failure");
      return;
    }
    try {
      if (!(await isUnderTempAudioDir(audioPath))) throw new Error("Refusing to upload audio from an unsafe local path");
      const bytes = await invokePlugin<Uint8Array | number[]>(pluginCommands.fsReadFile, { path: audioPath });
      const file = new File([Uint8Array.from(bytes)], `online-${s.now()}.opus`, { type: "audio/opus" });
      if (s.signedInUserId() !== take.userId) throw new Error("The recording account changed before upload");
      const metadata: Record<string, unknown> = {
        modelId: take.modelId,
        source: "recording",
        transcriptionMethod: "online",
        transcriptionSettings: take.settings,
      };
      if (instruction) Object.assign(metadata, { editInstruction: instruction, editMode: true });
      const created = await this.createQuickTranscription({
        duration: durationMs ?? undefined,
        file,
        language: clipLanguage(take.language),
        localPath: audioPath,
        metadata,
        text: transcript,
        wordCount,
        workspaceId: take.workspaceId,
      });
      if (created?.status === "FAIL") throw new Error("Transcription failed on server");
      logger.info(kLog, "Saved transcription record");
      await this.announce(transcript);
      s.markStale(take.workspaceId, take.userId);
    } catch (e) {
      const log = isRetryableFailure(e) ? logger.warn : logger.error;
      log.call(logger, kLog, "Failed to persist transcription record (mode: online):", e);
      logger.warn(kLog, `Upload failed; quick recording retry queue is disabled: ${messageOf(e)}`);
      s.notify("error", "Upload failed. Transcript was not saved.");
      await deleteTakeAudio(audioPath, "upload persistence failure");
    }
  }

  private async announce(text: string): Promise<void> {
    await emit("transcription-complete", { text }).catch((e: unknown) => logger.warn(kLog, "Failed to send transcription-complete", e));
  }

  /** The signed addresses of a clip's audio, in the current workspace. */
  fetchQuickAudioUrl({ transcriptionId }: { transcriptionId: string }): Promise<unknown> {
    return this.services.hosted.action("transcriptions:quickAudioUrl", { transcriptionId, workspaceId: this.requireWorkspace() });
  }

  fetchMeetingAudioUrls({ transcriptionId }: { transcriptionId: string }): Promise<unknown> {
    return this.services.hosted.action("transcriptions:meetingAudioUrls", { transcriptionId, workspaceId: this.requireWorkspace() });
  }

  private requireWorkspace(): string {
    const id = this.services.currentWorkspaceId();
    if (!id) throw new Error("No workspace selected");
    return id;
  }
}

/** Stores a remote audio file in the take folder and returns where. */
export async function downloadRemoteAudio({ fileNamePrefix, url }: { fileNamePrefix: string; url: string }): Promise<{ absolutePath: string; relativePath: string }> {
  const filename = `${fileNamePrefix}.${remoteAudioExtension(url)}`;
  const stored = await nativeCommands.downloadAudioToTemp(url, filename);
  if (stored.status === "error") throw new Error(stored.error);
  return { absolutePath: stored.data, relativePath: `zarn/${filename}` };
}
