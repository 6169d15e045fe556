// The team and public links of a note, and copying text to the clipboard: the browser's first,
// the shell's clipboard command when that fails. Copying answers true or false and never throws.

import { buildConfig } from "../../bootstrap/config";
import { invokePlugin, pluginCommands } from "../../client/plugin-commands";

export function webAppBase(url: string = buildConfig.get().webappUrl): string {
  return url.replace(/\/+$/, "");
}

function noteLink(kind: "notes" | "public", noteId: string, base: string): string {
  return new URL(`${kind}/${encodeURIComponent(noteId)}`, `${base}/`).toString();
}

export const teamLink = (noteId: string, base = webAppBase()) => noteLink("notes", noteId, base);
export const publicLink = (noteId: string, base = webAppBase()) => noteLink("public", noteId, base);

export interface ClipboardDeps {
  browserWrite(text: string): Promise<void>;
  shellWrite(text: string): Promise<void>;
}

export const windowClipboard: ClipboardDeps = {
  browserWrite: (text) => {
    if (!navigator.clipboard?.writeText) return Promise.reject(new Error("No clipboard"));
    return navigator.clipboard.writeText(text);
  },
  shellWrite: async (text) => void (await invokePlugin(pluginCommands.clipboardWriteText, { text })),
};

export async function copyText(text: string, deps: ClipboardDeps = windowClipboard): Promise<boolean> {
  try {
    await deps.browserWrite(text);
    return true;
  } catch {
    try {
      await deps.shellWrite(text);
      return true;
    } catch {
      return false;
    }
  }
}
