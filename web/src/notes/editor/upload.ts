// Uploading files from the editor: the batch and size limits, a placeholder per file while it
// uploads, and the stored image's canonical address once it is done.

import type { PlateEditor } from "platejs/react";
import type { TElement } from "platejs";
import { kMaxUploadFiles, kOfflineUpload, kTooManyFiles, kUploadFailed, newUploadId, noteImageUrl, uploadRefusal } from "./media";

export interface UploadServices {
  /** "notes:uploadImage": the stored image's canonical address. */
  uploadImage(args: { bytes: ArrayBuffer; contentType: string; filename: string; noteId: string; workspaceId: string }): Promise<{ url: string }>;
  /** Any other file, and images outside a note: its canonical address. */
  uploadWithIntent(file: File): Promise<{ url: string }>;
  isOnline(): boolean;
  siteUrl: string;
  notifyError(message: string): void;
}

const isImage = (file: File) => file.type.startsWith("image/");
const mediaType = (file: File) => (isImage(file) ? "img" : file.type.startsWith("video/") ? "video" : file.type.startsWith("audio/") ? "audio" : "file");

function placeholderPath(editor: PlateEditor, uploadId: string): number | null {
  const i = editor.children.findIndex((n) => (n as TElement).uploadId === uploadId);
  return i < 0 ? null : i;
}

/**
 * Uploads a batch at `at` (default after the caret's block). A refused batch or file changes
 * nothing; a failed upload removes its placeholder and says why.
 */
export async function uploadFiles(
  editor: PlateEditor,
  files: File[],
  services: UploadServices,
  ids: { noteId?: string; workspaceId?: string },
  { asImages = false, at }: { asImages?: boolean; at?: number } = {},
): Promise<void> {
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
    editor.tf.insertNodes({ type: "imageUpload", uploadId, name: file.name, children: [{ text: "" }] }, { at: [index++] });
    return upload(editor, file, uploadId, services, ids);
  });
  await Promise.all(started);
}

async function upload(editor: PlateEditor, file: File, uploadId: string, services: UploadServices, ids: { noteId?: string; workspaceId?: string }) {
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
    } else ({ url: canonical } = await services.uploadWithIntent(file));
  } catch (e) {
    const i = placeholderPath(editor, uploadId);
    if (i !== null) editor.tf.removeNodes({ at: [i] });
    const message = e instanceof Error && e.message ? e.message : kUploadFailed;
    services.notifyError(`${file.name}: ${message}`);
    return;
  }
  const i = placeholderPath(editor, uploadId);
  if (i === null) return;
  const type = mediaType(file);
  const shown = ids.noteId && ids.workspaceId ? noteImageUrl(services.siteUrl, ids.workspaceId, ids.noteId, canonical) : canonical;
  const node: TElement = { type, [type === "img" ? "url" : "src"]: shown, canonicalSrc: canonical, name: file.name, children: [{ text: "" }] };
  editor.tf.withoutNormalizing(() => {
    editor.tf.removeNodes({ at: [i] });
    editor.tf.insertNodes(node, { at: [i] });
  });
}
