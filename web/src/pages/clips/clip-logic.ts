// What the clip history decides about a clip: where its audio is, the names of its files, the note
// made from its text and the replacements of a regeneration.

import { relativeTime } from "../../notes/list/format";

export type ClipStatus = "PROCESSING" | "SUCCESS" | "FAIL";

export interface Clip {
  id: string;
  createdAt: number;
  updatedAt?: number;
  userId?: string;
  status: ClipStatus;
  micTranscript: string | null;
  micBlobUrl: string | null;
  language?: string | null;
  duration?: number | null;
  wordCount?: number | null;
  metadata?: { editInstruction?: string | null } & Record<string, unknown>;
}

/** A row of "transcriptions:listQuick" as the list shows it; a creation time that is not a number stays unknown. */
export function clipFromHosted(raw: Record<string, unknown>): Clip {
  const status = raw.status === "PROCESSING" || raw.status === "FAIL" ? raw.status : "SUCCESS";
  return {
    id: String(raw.id ?? raw._id ?? ""),
    createdAt: typeof raw.createdAt === "number" ? raw.createdAt : NaN,
    updatedAt: Number(raw.updatedAt ?? 0),
    userId: typeof raw.userId === "string" ? raw.userId : undefined,
    status,
    micTranscript: typeof raw.micTranscript === "string" ? raw.micTranscript : null,
    micBlobUrl: typeof raw.micBlobUrl === "string" ? raw.micBlobUrl : null,
    language: typeof raw.language === "string" ? raw.language : null,
    duration: typeof raw.duration === "number" ? raw.duration : null,
    wordCount: typeof raw.wordCount === "number" ? raw.wordCount : null,
    metadata: raw.metadata && typeof raw.metadata === "object" ? (raw.metadata as Clip["metadata"]) : {},
  };
}

/** The "Created" column: the same relative times as the notes list. */
export const createdText = (clip: Pick<Clip, "createdAt">, now: number = Date.now()) => relativeTime(clip.createdAt, now);

const kObjectKey = /^aud_[A-Za-z]{16}\.[a-z0-9]+$/;

export function isLocalReference(ref: string): boolean {
  return ref.startsWith("file://") || ref.startsWith("/") || ref.startsWith("\\\\") || /^[A-Za-z]:[\\/]/.test(ref);
}

export function isCloudReference(clip: Pick<Clip, "id" | "micBlobUrl">): boolean {
  const ref = clip.micBlobUrl?.trim() ?? "";
  if (!clip.id || !ref || isLocalReference(ref)) return false;
  if (/^https?:\/\//i.test(ref) || ref.startsWith("r2://")) return true;
  const key = ref.replace(/^(undefined|null)\//, "");
  return kObjectKey.test(key);
}

export const localPath = (ref: string) => (ref.startsWith("file://") ? ref.slice("file://".length) : ref);

export const hasAudio = (clip: Clip) => !!clip.micBlobUrl?.trim() && clip.status !== "PROCESSING";
export const hasText = (clip: Clip) => !!clip.micTranscript?.trim() && clip.status !== "PROCESSING";

/** The last path segment of an address without its query, else "recording-{createdAt}.opus". */
export function downloadFileName(address: string, createdAt: number): string {
  let path = address.split(/[?#]/)[0];
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(path)) {
    try {
      path = new URL(path).pathname;
    } catch {
      path = "";
    }
  }
  const last = path.split(/[\\/]/).filter(Boolean).pop();
  return last ? last : `recording-${Number.isFinite(createdAt) ? createdAt : 0}.opus`;
}

/** An empty title node, then one paragraph per non-blank trimmed line (an empty one when none). */
export function noteContentFromText(text: string): unknown[] {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  const paragraphs = (lines.length ? lines : [""]).map((line) => ({ type: "p", children: [{ text: line }] }));
  return [{ type: "title", children: [{ text: "" }] }, ...paragraphs];
}

/** "text:expansion" for each active snippet; blank ones and repeated texts skipped. */
export function replaceParams(snippets: Array<{ text: string; expansion: string; isActive: boolean }>): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const s of snippets) {
    if (!s.isActive) continue;
    const text = s.text.trim().toLowerCase();
    const expansion = s.expansion.trimEnd();
    if (!text || !expansion.trim() || seen.has(text)) continue;
    seen.add(text);
    out.push(`${text}:${expansion}`);
  }
  return out;
}

export function audioExtension(ref: string): string {
  const name = ref.split(/[?#]/)[0].split(/[\\/]/).pop() ?? "";
  const m = /\.([A-Za-z0-9]{1,8})$/.exec(name);
  return m ? m[1] : "ogg";
}

export function audioMimeType(extension: string): string {
  const e = extension.toLowerCase();
  if (e === "wav" || e === "wave") return "audio/wav";
  if (e === "mp3" || e === "mpeg" || e === "mpga") return "audio/mpeg";
  if (e === "m4a" || e === "mp4") return "audio/mp4";
  if (e === "ogg" || e === "opus" || e === "oga") return "audio/ogg";
  if (e === "webm") return "audio/webm";
  return "application/octet-stream";
}

export const clipLanguage = (language: string | null | undefined) => language?.trim() || "en";


// The families of cached queries a removed or an added clip changes: the user's clips, the
// statistics and the workspace, under the list's own keys and under the hosted functions' names.
const kClipQueryPrefixes: readonly (readonly string[])[] = [["user", "transcriptions"], ["quick-transcriptions"], ["user", "stats"], ["workspace"]];
const kClipQueryModules = ["transcriptions:", "stats:", "workspaces:"];

export function changedByClips(queryKey: readonly unknown[]): boolean {
  if (kClipQueryPrefixes.some((prefix) => prefix.every((part, i) => queryKey[i] === part))) return true;
  const head = queryKey[0];
  return typeof head === "string" && kClipQueryModules.some((m) => head.startsWith(m));
}
