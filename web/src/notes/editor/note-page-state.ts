// The note page's rules that hold no view: who may edit, what the status pill says, the per-note
// display settings, and the throttle on view-only refreshes.

import { useSyncExternalStore } from "react";

export type TextStyle = "default" | "serif" | "mono";
/** Each text style's font; the default inherits the page's. */
export const kTextStyleFonts: Record<TextStyle, string | undefined> = {
  default: undefined,
  serif: "var(--font-serif)",
  mono: "iawriter-mono, Nitti, Menlo, Courier, monospace",
};

export interface PermissionInputs {
  serverCanEdit: unknown;
  cachedCanEdit?: boolean | null;
  serverIsShared?: boolean;
  cachedIsShared?: boolean | null;
  signedIn: boolean;
  online: boolean;
  unconfirmed: boolean;
  owner?: { name?: string; email?: string };
}

export interface NotePermissions {
  mayEdit: boolean;
  editable: boolean;
  isShared: boolean;
  saving: boolean;
  pill: string;
}

export function notePermissions(p: PermissionInputs): NotePermissions {
  const answered = typeof p.serverCanEdit === "boolean";
  const mayEdit = answered ? p.serverCanEdit === true : p.cachedCanEdit === true;
  const editable = mayEdit && p.signedIn && p.online;
  const isShared = p.serverIsShared ?? p.cachedIsShared ?? true;
  // Unsent edits count only while the server has not said the user may not edit.
  const saving = p.unconfirmed && !(answered && p.serverCanEdit === false);
  let pill: string;
  if (!mayEdit && !saving) pill = p.owner?.name?.trim() || p.owner?.email || "View only";
  else if (p.signedIn && p.online) pill = saving ? "Saving" : "Saved";
  else if (p.signedIn) pill = "Connection lost - view only";
  else pill = "Sign in to edit";
  return { mayEdit, editable, isShared, saving, pill };
}

/** At most one refetch running, and starts at least `gapMs` apart; requests in between join the next. */
export function createRefetchThrottle(run: () => Promise<unknown>, { gapMs = 2000, now = Date.now, setTimer = setTimeout } = {}) {
  let running = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  let pending = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const start = () => {
    timer = null;
    if (stopped || running) return;
    const wait = lastStart + gapMs - now();
    if (wait > 0) {
      timer = setTimer(start, wait);
      return;
    }
    pending = false;
    running = true;
    lastStart = now();
    void run()
      .catch(() => {})
      .finally(() => {
        running = false;
        if (pending && !timer) start();
      });
  };
  return {
    request() {
      pending = true;
      if (!running && !timer) start();
    },
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
    },
  };
}

export interface NoteSettings {
  fullWidth: boolean;
  smallText: boolean;
  toc: boolean;
  textStyle: TextStyle;
}

export const kNoteSettingsDefaults: NoteSettings = { fullWidth: false, smallText: false, toc: false, textStyle: "default" };
export const noteSettingsKey = (noteId: string) => `zarn-note-settings:${noteId}`;
const readers = new EventTarget();

export function readNoteSettings(noteId: string, storage: Storage = localStorage): NoteSettings {
  try {
    const raw = storage.getItem(noteSettingsKey(noteId));
    if (!raw) return kNoteSettingsDefaults;
    const v = JSON.parse(raw) as Partial<NoteSettings>;
    if (typeof v !== "object" || v === null) return kNoteSettingsDefaults;
    const merged = { ...kNoteSettingsDefaults, ...v };
    return ["default", "serif", "mono"].includes(merged.textStyle) ? merged : { ...merged, textStyle: "default" };
  } catch {
    return kNoteSettingsDefaults;
  }
}

export function writeNoteSettings(noteId: string, settings: NoteSettings, storage: Storage = localStorage): void {
  storage.setItem(noteSettingsKey(noteId), JSON.stringify(settings));
  readers.dispatchEvent(new Event(noteId));
}

const snapshots = new Map<string, { raw: string | null; value: NoteSettings }>();
function snapshot(noteId: string): NoteSettings {
  const raw = localStorage.getItem(noteSettingsKey(noteId));
  const known = snapshots.get(noteId);
  if (known && known.raw === raw) return known.value;
  const value = readNoteSettings(noteId);
  snapshots.set(noteId, { raw, value });
  return value;
}

export function useNoteSettings(noteId: string): [NoteSettings, (change: Partial<NoteSettings>) => void] {
  const settings = useSyncExternalStore(
    (notify) => {
      readers.addEventListener(noteId, notify);
      return () => readers.removeEventListener(noteId, notify);
    },
    () => snapshot(noteId),
  );
  return [settings, (change) => writeNoteSettings(noteId, { ...readNoteSettings(noteId), ...change })];
}
