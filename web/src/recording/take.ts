// A dictation take before it starts: its record, its workspace, its transcription token, its
// microphone and the options sent with `start_recording`.

import type { AudioDevice, DictionaryCorrection, StartRecordingOptions } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";
import { windowQueryClient } from "../hosted/query-cache";
import { kDictionaryWordQueryKey, kSnippetQueryKey } from "../stores/hydration";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useNetworkStore } from "../db/notes";
import { resolveAudioDevice, useSettingsStore, type TranscriptionPersonaSettings } from "../stores/settings";
import { useDictionaryWordStore, useSnippetStore, type Keyed } from "../stores/simple";
import { isWorkerTokenFresh } from "./take-rules";

const kLog = "recording";

export const kDictationModelId = "dictation";
export const kWorkerTokenTimeoutMs = 10_000;

/** Online by the web view and without a network failure noted by the pages. */
export function isNetworkOnline(): boolean {
  return navigator.onLine !== false && !useNetworkStore.getState().hasNetworkError;
}

/** The hosted functions a take and its clips call, by name. */
export interface HostedCalls {
  mutation(name: string, args: Record<string, unknown>): Promise<unknown>;
  action(name: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface QuickRecordingTake {
  workspaceId: string;
  userId: string;
  language: string;
  modelId: string;
  privateMode: boolean;
  settings: TranscriptionPersonaSettings;
  startedAt: number;
}

/** The clip's workspace: the current one, but the personal one while a team workspace is open. */
export function resolvePersonalWorkspaceId(): string | null {
  const { currentWorkspace, personalWorkspaceId } = useWorkspaceStore.getState();
  if (!currentWorkspace) return null;
  if (currentWorkspace.type !== "TEAM") return currentWorkspace.id;
  if (personalWorkspaceId) return personalWorkspaceId;
  logger.warn(kLog, "[recording] Could not resolve personal workspace from cache or store while in team workspace");
  return null;
}

function cachedList(queryKey: string, workspaceId: string, stored: Record<string, Keyed[]>): Keyed[] {
  const cached = windowQueryClient().getQueryData<unknown>([queryKey, workspaceId]);
  if (Array.isArray(cached)) return cached.filter((item): item is Keyed => item !== null && typeof item === "object");
  return stored[workspaceId] ?? [];
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The corrections and hints of a workspace's active vocabulary words, for a take or a meeting. */
export function vocabularyOptions(workspaceId: string): { dictionaryCorrections: DictionaryCorrection[]; dictionaryHints: string[] } {
  const words = cachedList(kDictionaryWordQueryKey, workspaceId, useDictionaryWordStore.getState().dictionaryWordsByWorkspaceId).filter((w) => w.isActive !== false);
  return {
    dictionaryCorrections: words
      .filter((w) => w.isCorrection === true && text(w.soundsLike).trim() !== "")
      .map((w) => ({ correctSpelling: text(w.word), soundsLike: text(w.soundsLike) })),
    dictionaryHints: words.map((w) => text(w.word)),
  };
}

/** The 19 options of a take; the transcription context is left to the back end's cache. */
export function buildRecordingOptions(take: QuickRecordingTake, origin: string): StartRecordingOptions {
  const s = useSettingsStore.getState();
  const p = take.settings;
  const snippets = cachedList(kSnippetQueryKey, take.workspaceId, useSnippetStore.getState().snippetsByWorkspaceId).filter((x) => x.isActive !== false);
  const profileType = useAuthStore.getState().user?.profileType ?? null;
  const options: StartRecordingOptions = {
    autoPaste: s.autoPaste,
    ...vocabularyOptions(take.workspaceId),
    language: take.language,
    origin,
    punctuationStyle: p.punctuationStyle,
    rambleMode: p.rambleMode,
    removeFillerWords: p.removeFillerWords,
    useCapitalization: p.useCapitalization,
    useParagraphs: p.useParagraphs,
    usePunctuation: p.usePunctuation,
    useSpokenPunctuation: p.useSpokenPunctuation,
    enterMode: s.enterMode,
    editMode: s.editMode,
    snippets: snippets.map((x) => ({ expansion: text(x.expansion), id: x.id, text: text(x.text) })),
    workspaceId: take.workspaceId,
    onlineModelId: kDictationModelId,
  };
  if (profileType) options.profileType = profileType;
  if (s.englishAccent !== "auto") options.englishAccent = s.englishAccent;
  return options;
}

export type Timeout = <T>(work: Promise<T>, ms: number, message: string) => Promise<T>;

export const raceTimeout: Timeout = (work, ms, message) =>
  new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });

/** A worker token for this user and workspace in the back end: the cached one when fresh, else a new one. */
export async function ensureWorkerToken(hosted: HostedCalls, workspaceId: string | null, now: number): Promise<void> {
  const auth = useAuthStore.getState();
  const userId = auth.user?.id;
  if (!auth.isAuthenticated || !userId || !workspaceId) throw new Error("Recording requires a signed-in user and workspace");
  if (auth.workerToken && auth.workerTokenOwnerIdentity && isWorkerTokenFresh(auth.workerToken, { userId, workspaceId }, now)) return;
  const minted = (await raceTimeout(
    hosted.mutation("users:createWorkerToken", { workspaceId }),
    kWorkerTokenTimeoutMs,
    "Transcription authentication timed out",
  )) as { workerToken?: unknown; ownerIdentity?: unknown } | null;
  const after = useAuthStore.getState();
  if (!after.isAuthenticated || after.user?.id !== userId) throw new Error("Account changed while preparing transcription");
  if (typeof minted?.workerToken !== "string" || typeof minted.ownerIdentity !== "string") throw new Error("Transcription authentication failed");
  await after.setWorkerToken(minted.workerToken, minted.ownerIdentity);
}

/** The microphone of a take: the selected one, else after a refresh the fallback, made the selection when possible. */
export async function resolveRecordingDevice(): Promise<AudioDevice | undefined> {
  const first = useSettingsStore.getState();
  const listed = first.audioDevices.find((d) => d.id === first.selectedAudioDeviceId);
  if (listed) return listed;
  await first.fetchAudioDevices().catch((e: unknown) => logger.warn(kLog, "Failed to refresh audio devices", e));
  const staleId = first.selectedAudioDeviceId;
  const s = useSettingsStore.getState();
  const { device, fallback } = resolveAudioDevice(s.audioDevices, staleId);
  if (!device || !fallback) return device;
  logger.warn(kLog, "Device mismatch after refresh, auto-selecting fallback device", {
    staleId,
    fallbackId: device.id,
    fallbackName: device.name,
  });
  try {
    // The refresh may have made it the selection already.
    if (useSettingsStore.getState().selectedAudioDeviceId !== device.id) await s.setSelectedAudioDevice(device.id);
  } catch {
    logger.warn(kLog, "Failed to persist fallback device to backend, using ephemeral override");
  }
  return device;
}
