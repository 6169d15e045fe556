// The rules a dictation take is judged by: the silence guard, the stop's failure classes, the
// microphone descriptions, the freshness of a cached worker token, word counts and which failures
// are worth another try.

export const kSilenceThreshold = 0.01;

const kHallucinatedPhrases = new Set([
  "thank you",
  "thanks for watching",
  "thank you for watching",
  "thanks for listening",
  "thank you for listening",
  "bye",
  "goodbye",
  "see you next time",
  "see you in the next video",
  "subscribe",
  "like and subscribe",
]);

/**
 * A take that is quiet and whose text is empty or one of the phrases the transcription service
 * produces from silence. No peak level means nothing is known, so the take is kept.
 */
export function isLikelySilentTake(take: { peakLevel?: number | null; text: string }, threshold = kSilenceThreshold): boolean {
  const peak = take.peakLevel;
  if (peak === null || peak === undefined || peak >= threshold) return false;
  const normalised = take.text.trim().toLowerCase().replace(/[.!?,;:]+$/, "");
  return normalised === "" || kHallucinatedPhrases.has(normalised);
}

export const kSilenceGuardMessage = "No audio detected [guard]";

export interface StopFailureClasses {
  noSession: boolean;
  silent: boolean;
  noAudioFile: boolean;
  upload: boolean;
  worker: boolean;
  guard: boolean;
}

export function classifyStopFailure(message: string): StopFailureClasses {
  const has = (...texts: string[]) => texts.some((t) => message.includes(t));
  return {
    noSession: has("No active recording session"),
    silent: has("Audio is silent", "No audio data", "No audio detected"),
    noAudioFile: has("without audioPath"),
    upload: has("HTTP request failed", "Body channel closed", "websocket write failed"),
    worker: has("Worker error"),
    guard: message === kSilenceGuardMessage,
  };
}

/** What a failed stop does: whether it logs, plays the error cue (when cues are on) and what it says. */
export interface StopFailureOutcome {
  log: boolean;
  cue: boolean;
  notice: string | null;
}

export function stopFailureOutcome(message: string): StopFailureOutcome {
  const c = classifyStopFailure(message);
  const quiet = c.noSession || c.noAudioFile;
  let notice: string | null = null;
  if (!quiet) {
    if (c.silent && !c.guard) notice = describeMicrophoneError(message) ?? "No audio detected. Check your microphone settings and try again.";
    else if (c.guard) notice = null;
    else if (c.upload) notice = "Could not upload clip.";
    else if (c.worker) notice = "Could not process clip.";
    else notice = describeMicrophoneError(message) ?? "Recording failed.";
  }
  return { log: !(c.noSession || c.silent || c.noAudioFile), cue: !(quiet || (c.silent && c.guard)), notice };
}

type Description = string | ((name: string | null) => string);

const kMicrophoneDescriptions: Array<[string[], Description]> = [
  [["after trying available devices", "no responsive microphone found"], "No working microphone found."],
  [
    ["microphone did not start capturing audio within"],
    (n) => `Microphone${n === null ? "" : ` "${n}"`} did not start capturing audio. Try reconnecting it or selecting a different mic in Settings.`,
  ],
  [
    ["failed to confirm microphone capture readiness"],
    (n) => `Microphone${n === null ? "" : ` "${n}"`} was not ready in time. Try again or select a different mic in Settings.`,
  ],
  [["no default input device", "no suitable input device"], "No microphone is currently available. Connect or enable one in system settings."],
  [
    ["failed to start input stream", "failed to build input stream"],
    (n) => `Could not start ${n === null ? "your microphone" : `microphone "${n}"`}. Check that it's connected and not in use by another app.`,
  ],
  [
    ["failed to get config for", "unsupported sample format"],
    (n) =>
      `${n === null ? "Your microphone" : `Microphone "${n}"`} is not compatible with the current recording settings. Select a different mic in Settings.`,
  ],
  [["no audio data captured - microphone may not be working"], "No audio was captured. Check if your microphone is muted or disconnected, then try again."],
  [["audio is silent", "no audio data", "no audio detected"], "No audio detected. Check your microphone settings and try again."],
];

/** The user's words for a microphone failure, or null when the text names none. */
export function describeMicrophoneError(error: unknown): string | null {
  const text = messageOf(error);
  if (!text.trim()) return null;
  const lower = text.toLowerCase();
  const quoted = /'([^']*)'/.exec(text);
  const name = quoted ? quoted[1] : null;
  for (const [needles, description] of kMicrophoneDescriptions)
    if (needles.some((n) => lower.includes(n))) return typeof description === "string" ? description : description(name);
  return null;
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") return (error as { message: string }).message;
  return error === null || error === undefined ? "" : String(error);
}

const kOneHourMs = 3_600_000;
const kIssuedAheadMs = 30_000;
const kLongestLifeSeconds = 86_400;

function base64UrlJson(part: string): unknown {
  const b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  const padded = b64 + "=".repeat((4 - (b64.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
}

/** Whether a cached worker token may carry this take: its owner, its workspace and over an hour left. */
export function isWorkerTokenFresh(token: string | null | undefined, expected: { userId: string; workspaceId: string }, now: number): boolean {
  if (typeof token !== "string") return false;
  try {
    const parts = token.split(".");
    if (parts.length !== 3 || parts.some((p) => p === "")) return false;
    const claims = base64UrlJson(parts[1]);
    if (claims === null || typeof claims !== "object" || Array.isArray(claims)) return false;
    const c = claims as Record<string, unknown>;
    if (c.sub !== expected.userId || c.wid !== expected.workspaceId || "iss" in c) return false;
    const { iat, exp } = c;
    if (typeof iat !== "number" || !Number.isFinite(iat) || iat * 1000 > now + kIssuedAheadMs) return false;
    if (typeof exp !== "number" || !Number.isFinite(exp) || exp <= iat || exp - iat > kLongestLifeSeconds) return false;
    return exp * 1000 > now + kOneHourMs;
  } catch {
    return false;
  }
}

/** Runs of characters other than ASCII white space and the no-break space. */
export function countWords(text: string): number {
  return text.split(/[\t\n\v\f\r \u00a0]+/).filter((w) => w !== "").length;
}

function numericStatus(error: unknown): number | undefined {
  if (error === null || typeof error !== "object") return undefined;
  const e = error as { status?: unknown; data?: { status?: unknown } | null; response?: { status?: unknown } | null };
  for (const s of [e.status, e.data?.status, e.response?.status]) {
    if (typeof s === "number" && Number.isInteger(s)) return s;
    if (typeof s === "string" && /^\d+$/.test(s.trim())) return Number(s.trim());
  }
  return undefined;
}

const kTransientTexts = ["body channel closed", "connection lost while action was in flight", "failed to fetch", "load failed", "network", "timeout"];

/** A failure another try may cure: a status of 408, 429 or 5xx, else a network failure by its text. */
export function isRetryableFailure(error: unknown): boolean {
  const status = numericStatus(error);
  if (status !== undefined) return status === 408 || status === 429 || status >= 500;
  if (error instanceof TypeError) return true;
  const lower = messageOf(error).toLowerCase();
  return kTransientTexts.some((t) => lower.includes(t));
}

/** The language a clip is stored with. */
export function clipLanguage(language: string | null | undefined): string {
  const trimmed = (language ?? "").trim();
  return trimmed === "" ? "en" : trimmed;
}

/** The extension of a remote audio file by its address, "wav" when it names none usable. */
export function remoteAudioExtension(url: string): string {
  const path = url.trim().split("?")[0];
  const segment = path.split("/").pop() ?? "";
  const dot = segment.lastIndexOf(".");
  const ext = (dot < 0 ? segment : segment.slice(dot + 1)).toLowerCase();
  return /^[a-z0-9]{1,8}$/.test(ext) ? ext : "wav";
}

/**
 * Whether a path lies inside the take folder: an absolute path below it with no "." or ".."
 * segment, compared exactly (Linux paths are case-sensitive).
 */
export function isInsideFolder(path: string, folder: string): boolean {
  if (!path.startsWith("/") || !folder.startsWith("/")) return false;
  if (path.includes("\0")) return false;
  const segments = path.split("/");
  if (segments.some((s) => s === "." || s === "..")) return false;
  if (folder.split("/").some((s) => s === "." || s === "..")) return false;
  const base = folder.endsWith("/") ? folder : `${folder}/`;
  return path.startsWith(base) && path.length > base.length;
}
