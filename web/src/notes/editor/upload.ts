// Uploading files from the editor: the batch and size limits, a placeholder per file that shows its
// progress, and the stored file's canonical address once it is done. A failed upload keeps its
// placeholder, which says why and can be retried or removed.

import type { PlateEditor } from "platejs/react";
import type { TElement } from "platejs";
import { kMaxUploadFiles, kOfflineUpload, kTooManyFiles, kUploadFailed, newUploadId, noteImageUrl, uploadRefusal } from "./media";

export interface UploadServices {
  /** "notes:uploadImage": the stored image's canonical address. */
  uploadImage(args: { bytes: ArrayBuffer; contentType: string; filename: string; noteId: string; workspaceId: string }): Promise<{ url: string }>;
  /** Any other file, and images outside a note: its canonical address, with the percentage sent. */
  uploadWithIntent(file: File, onProgress: (percent: number) => void): Promise<{ url: string }>;
  isOnline(): boolean;
  siteUrl: string;
  notifyError(message: string): void;
}

export type UploadIds = { noteId?: string; workspaceId?: string };

/** One upload as its placeholder shows it: the percentage sent (null while unknown), or why it failed. */
export interface UploadEntry {
  readonly name: string;
  readonly progress: number | null;
  readonly error: string | null;
}

/** The uploads of one editor, by upload id, with the files kept for a retry. */
export class UploadTracker {
  private readonly entries = new Map<string, UploadEntry>();
  private readonly files = new Map<string, File>();
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get = (uploadId: string): UploadEntry | undefined => this.entries.get(uploadId);
  file = (uploadId: string): File | undefined => this.files.get(uploadId);

  start(uploadId: string, file: File): void {
    this.files.set(uploadId, file);
    this.put(uploadId, { name: file.name, progress: null, error: null });
  }

  update(uploadId: string, change: Partial<Omit<UploadEntry, "name">>): void {
    const entry = this.entries.get(uploadId);
    if (entry) this.put(uploadId, { ...entry, ...change });
  }

  forget(uploadId: string): void {
    this.entries.delete(uploadId);
    this.files.delete(uploadId);
    this.changed();
  }

  private put(uploadId: string, entry: UploadEntry): void {
    this.entries.set(uploadId, entry);
    this.changed();
  }

  private changed(): void {
    for (const l of this.listeners) l();
  }
}

const isImage = (file: File) => file.type.startsWith("image/");
const mediaType = (file: File) => (isImage(file) ? "img" : file.type.startsWith("video/") ? "video" : file.type.startsWith("audio/") ? "audio" : "file");

function placeholderPath(editor: PlateEditor, uploadId: string): number | null {
  const i = editor.children.findIndex((n) => (n as TElement).uploadId === uploadId);
  return i < 0 ? null : i;
}

export interface UploadContext {
  services: UploadServices;
  ids: UploadIds;
  tracker: UploadTracker;
}

/**
 * Uploads a batch at `at` (default after the caret's block). A refused batch or file changes
 * nothing.
 */
export async function uploadFiles(editor: PlateEditor, files: File[], context: UploadContext, { asImages = false, at }: { asImages?: boolean; at?: number } = {}): Promise<void> {
  const { services, tracker } = context;
  if (files.length === 0) return;
  if (files.length > kMaxUploadFiles) return services.notifyError(kTooManyFiles);
  if (!services.isOnline()) return services.notifyError(kOfflineUpload);
  const accepted: File[] = [];
  for (const file of files) {
    const refusal = uploadRefusal(file, asImages);
    if (refusal) services.notifyError(`${file.name}: ${refusal}`);
    else accepted.push(file);
  }
  let index = at ?? (editor.selection ? editor.selection.anchor.path[0] + 1 : editor.children.length);
  const started = accepted.map((file) => {
    const uploadId = newUploadId();
    tracker.start(uploadId, file);
    editor.tf.insertNodes({ type: "imageUpload", uploadId, name: file.name, children: [{ text: "" }] }, { at: [index++] });
    return upload(editor, uploadId, context);
  });
  await Promise.all(started);
}

/** Tries a failed upload again in its placeholder. */
export async function retryUpload(editor: PlateEditor, uploadId: string, context: UploadContext): Promise<void> {
  if (!context.tracker.file(uploadId) || placeholderPath(editor, uploadId) === null) return;
  if (!context.services.isOnline()) return context.services.notifyError(kOfflineUpload);
  context.tracker.update(uploadId, { progress: null, error: null });
  await upload(editor, uploadId, context);
}

/** Takes a placeholder out of the note, and its upload with it. */
export function removeUpload(editor: PlateEditor, uploadId: string, tracker: UploadTracker): void {
  const i = placeholderPath(editor, uploadId);
  if (i !== null) editor.tf.removeNodes({ at: [i] });
  tracker.forget(uploadId);
}

async function upload(editor: PlateEditor, uploadId: string, { services, ids, tracker }: UploadContext) {
  const file = tracker.file(uploadId);
  if (!file) return;
  let canonical: string;
  try {
    if (isImage(file) && ids.noteId && ids.workspaceId) {
      const bytes = await file.arrayBuffer();
      ({ url: canonical } = await services.uploadImage({
        bytes,
        contentType: file.type || "application/octet-stream",
        filename: file.name || "upload",
        noteId: ids.noteId,
        workspaceId: ids.workspaceId,
      }));
    } else ({ url: canonical } = await services.uploadWithIntent(file, (progress) => tracker.update(uploadId, { progress })));
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : kUploadFailed;
    tracker.update(uploadId, { error: message, progress: null });
    services.notifyError(`${file.name}: ${message}`);
    return;
  }
  const i = placeholderPath(editor, uploadId);
  tracker.forget(uploadId);
  if (i === null) return;
  const type = mediaType(file);
  const shown = ids.noteId && ids.workspaceId ? noteImageUrl(services.siteUrl, ids.workspaceId, ids.noteId, canonical) : canonical;
  const node: TElement = { type, [type === "img" ? "url" : "src"]: shown, canonicalSrc: canonical, name: file.name, children: [{ text: "" }] };
  editor.tf.withoutNormalizing(() => {
    editor.tf.removeNodes({ at: [i] });
    editor.tf.insertNodes(node, { at: [i] });
  });
}
