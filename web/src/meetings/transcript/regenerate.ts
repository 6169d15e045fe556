// Transcribing a meeting's two stored tracks again and replacing its transcript with their merge.
// It stops ("Meeting transcript regeneration aborted") when the user cancels, the block goes away,
// or the account or workspace changes; its two downloads are removed however it ends.

import type { DictionaryCorrection, TranscribeFileOptions, TranscriptionResult } from "../../bindings/types.generated";
import type { CommandResult } from "../../client/invoke";
import { mergeTracks, type MergedTranscript, type TrackResult } from "./track-merge";

export interface Account {
  userId: string;
  workspaceId: string;
}

export interface TranscriptionPersona {
  punctuationStyle?: TranscribeFileOptions["punctuationStyle"];
  removeFillerWords?: boolean;
  useCapitalization?: boolean;
  useParagraphs?: boolean;
  usePunctuation?: boolean;
}

export interface RegenerationDeps {
  account(): Account | null;
  ownerIdentity(): Promise<string | null>;
  fetchMeetingAudioUrls(transcriptionId: string): Promise<{ micUrl?: unknown; systemUrl?: unknown }>;
  /** Stores a remote file in the temporary folder; answers its absolute path. */
  download(url: string, fileNamePrefix: string): Promise<string>;
  transcribe(options: TranscribeFileOptions): Promise<CommandResult<TranscriptionResult>>;
  vocabulary(): Promise<{ hints: string[]; corrections: DictionaryCorrection[] }>;
  language(): string;
  persona(): TranscriptionPersona;
  updateMeeting(fields: Record<string, unknown>): Promise<void>;
  refetch(): void;
  removeFile(path: string): Promise<void>;
  now(): number;
  debug(message: string): void;
  error(message: string, detail?: unknown): void;
  notifySuccess(message: string): void;
  notifyError(message: string): void;
}

export const kRegenerationAborted = "Meeting transcript regeneration aborted";

class Aborted extends Error {
  constructor() {
    super(kRegenerationAborted);
  }
}

const asTrack = (r: TranscriptionResult): TrackResult => ({
  text: r.text,
  duration: r.duration ?? null,
  segments: (r.segments ?? []).map((s) => ({ speaker: s.speaker ?? null, start: s.start, end: s.end, text: s.text })),
});

/** One regeneration; "aborted" and "failed" leave the stored transcription as it was. */
export async function regenerateTranscript(transcriptionId: string, deps: RegenerationDeps, signal: AbortSignal): Promise<"done" | "aborted" | "failed"> {
  const start = deps.account();
  const startedAt = deps.now();
  const downloads: string[] = [];
  const check = () => {
    const now = deps.account();
    if (signal.aborted || !start || !now || now.userId !== start.userId || now.workspaceId !== start.workspaceId) throw new Aborted();
  };
  try {
    check();
    const ownerIdentity = await deps.ownerIdentity();
    check();
    if (!ownerIdentity) throw new Error("Meeting transcription requires sign-in");
    const urls = await deps.fetchMeetingAudioUrls(transcriptionId);
    check();
    if (typeof urls.micUrl !== "string" || typeof urls.systemUrl !== "string") throw new Error("Meeting audio is not available");
    const tracks = [
      { name: "Mic", url: urls.micUrl, prefix: `regen-mic-${transcriptionId}-${startedAt}` },
      { name: "System", url: urls.systemUrl, prefix: `regen-system-${transcriptionId}-${startedAt}` },
    ];
    // Both downloads are awaited, so that one finishing after the other failed is still removed.
    const stored = await Promise.allSettled(tracks.map((t) => deps.download(t.url, t.prefix).then((path) => (downloads.push(path), path))));
    for (const s of stored) if (s.status === "rejected") throw s.reason;
    check();
    const paths = stored.map((s) => (s as PromiseFulfilledResult<string>).value);
    const vocabulary = await deps.vocabulary();
    const persona = deps.persona();
    const options = (audioPath: string): TranscribeFileOptions => ({
      audioPath,
      dictionaryHints: vocabulary.hints,
      dictionaryCorrections: vocabulary.corrections,
      language: deps.language(),
      meetingMode: true,
      rambleMode: false,
      ownerIdentity,
      onlineModelId: "zarn-2",
      punctuationStyle: persona.punctuationStyle ?? null,
      removeFillerWords: persona.removeFillerWords ?? false,
      useCapitalization: persona.useCapitalization ?? true,
      useParagraphs: persona.useParagraphs ?? false,
      usePunctuation: persona.usePunctuation ?? true,
      replaceParams: [],
    });
    const results = await Promise.all(
      tracks.map(async (t, i) => {
        const r = await deps.transcribe(options(paths[i]));
        if (r.status === "error") throw new Error(`${t.name} transcription failed: ${r.error}`);
        return r.data;
      }),
    );
    check();
    const merged: MergedTranscript | null = mergeTracks(asTrack(results[0]), asTrack(results[1]));
    if (!merged) throw new Error("Mic and system transcriptions returned empty text");
    await deps.updateMeeting({ ...merged, summary: "", status: "SUCCESS" });
    deps.refetch();
    deps.notifySuccess("Transcript regenerated");
    return "done";
  } catch (e) {
    if (e instanceof Aborted) {
      deps.debug("[meeting-transcript] regeneration aborted");
      return "aborted";
    }
    deps.error("[meeting-transcript] regeneration failed:", e);
    deps.notifyError("Failed to regenerate transcript. Please try again.");
    return "failed";
  } finally {
    for (const path of downloads)
      await deps.removeFile(path).catch(() => deps.error(`[meeting-transcript] failed to clean up temp file: ${path}`));
  }
}
