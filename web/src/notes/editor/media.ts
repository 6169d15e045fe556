// Media in a note: the upload limits, the product's image address that shows a stored image, and
// the canonical addresses that are saved in its place.

import { isElement, isUploadPlaceholder, type NoteNode, type NoteValue } from "./value";

export const kMaxUploadFiles = 16;
export const kMaxUploadBytes = 10 * 1024 * 1024;
export const kOfflineUpload = "You are offline. Please reconnect to continue.";
export const kUploadFailed = "Upload failed. Please retry.";
export const kUnsupportedImage = "Unsupported image file type.";
export const kTooManyFiles = `You can upload up to ${kMaxUploadFiles} files at a time.`;
export const kMediaTypes: readonly string[] = ["img", "video", "audio", "file", "media_embed"];
const kUploadAttributes = ["uploadId", "uploadState", "uploadCanonicalSrc"];
const kMaxUnwrap = 8;

export interface UploadCandidate {
  name: string;
  size: number;
  type: string;
}

export const tooLarge = (limit = kMaxUploadBytes) => `File is too large. Max is ${(limit / (1024 * 1024)).toFixed(1)} MB.`;

/** Why a file may not be uploaded, or null. */
export function uploadRefusal(file: UploadCandidate, asImage: boolean): string | null {
  if (asImage && !file.type.startsWith("image/")) return kUnsupportedImage;
  if (file.size > kMaxUploadBytes) return tooLarge();
  return null;
}

export function newUploadId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const hex = [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `upload_${hex}`;
}

export interface ImageOrigins {
  /** The site URL that serves the product's image address. */
  siteUrl: string;
  /** Other origins whose image addresses are read back too (the web app, the hosted backend). */
  others?: string[];
}

export function noteImageUrl(siteUrl: string, workspaceId: string, noteId: string, canonical: string): string {
  const url = new URL(`/v1/workspaces/${encodeURIComponent(workspaceId)}/notes/${encodeURIComponent(noteId)}/image`, siteUrl);
  url.searchParams.set("url", canonical);
  return url.toString();
}

const kImagePath = /\/v1\/workspaces\/[^/]+\/notes\/[^/]+\/image$/;

/** The canonical address behind product image addresses, unwrapped up to eight levels. */
export function unwrapImageUrl(address: string, origins: ImageOrigins): string {
  const known = new Set([origins.siteUrl, ...(origins.others ?? [])].map((o) => new URL(o).origin));
  let current = address;
  for (let i = 0; i < kMaxUnwrap; i++) {
    let url: URL;
    try {
      url = new URL(current);
    } catch {
      return current;
    }
    const inner = url.searchParams.get("url");
    if (!known.has(url.origin) || !kImagePath.test(url.pathname) || !inner) return current;
    current = inner;
  }
  return current;
}

const addressKey = (n: Record<string, unknown>) => (n.type === "img" ? "url" : "src");
const isMedia = (n: NoteNode): n is NoteNode & { type: string } => isElement(n) && kMediaTypes.includes(n.type);

// A node without media comes back as itself; `seen` remembers what each node became, for a
// mapping that runs on every change of a note.
function mapMedia(nodes: readonly NoteNode[], f: (n: NoteNode & { type: string }) => NoteNode | null, seen?: WeakMap<object, NoteNode | null>): NoteNode[] {
  const mapOne = (n: NoteNode): NoteNode | null => {
    if (isMedia(n)) return f(n);
    if (!isElement(n)) return n;
    const children = mapMedia(n.children, f, seen);
    return children.length === n.children.length && children.every((c, i) => c === n.children[i]) ? n : { ...n, children };
  };
  const out: NoteNode[] = [];
  for (const n of nodes) {
    let mapped: NoteNode | null;
    if (seen && isElement(n)) {
      if (!seen.has(n)) seen.set(n, mapOne(n));
      mapped = seen.get(n) ?? null;
    } else mapped = mapOne(n);
    if (mapped) out.push(mapped);
  }
  return out;
}

const kSaved = new Map<string, WeakMap<object, NoteNode | null>>();

/** The value as it is saved: canonical addresses only, no upload state, no placeholders. */
export function mediaForSave(value: NoteValue, origins: ImageOrigins): NoteValue {
  const withoutPlaceholders = value.filter((b) => !isUploadPlaceholder(b));
  const key = [origins.siteUrl, ...(origins.others ?? [])].join(" ");
  let seen = kSaved.get(key);
  if (!seen) kSaved.set(key, (seen = new WeakMap()));
  return mapMedia(withoutPlaceholders, (n) => {
    const key = addressKey(n);
    const shown = typeof n[key] === "string" ? (n[key] as string) : typeof n.url === "string" ? n.url : "";
    const canonical = typeof n.canonicalSrc === "string" && n.canonicalSrc ? n.canonicalSrc : shown ? unwrapImageUrl(shown, origins) : "";
    if (n.type === "img" && /^(blob|data):/i.test(canonical)) return null;
    const out: Record<string, unknown> = Object.fromEntries(Object.entries(n).filter(([k]) => !kUploadAttributes.includes(k)));
    if (canonical) {
      out[key] = canonical;
      out.canonicalSrc = canonical;
    }
    return out as NoteNode;
  }, seen) as NoteValue;
}

/** The value as it is shown: every media node with a canonical address points at the image address. */
export function mediaForDisplay(value: NoteValue, ids: { noteId: string; workspaceId: string }, siteUrl: string): NoteValue {
  return mapMedia(value, (n) => {
    if (typeof n.canonicalSrc !== "string" || !n.canonicalSrc) return n;
    return { ...n, [addressKey(n)]: noteImageUrl(siteUrl, ids.workspaceId, ids.noteId, n.canonicalSrc) };
  }) as NoteValue;
}
