// The workspace's vocabulary words and snippets: records as the pages use them, the search, the
// highlight, the sharing rule and the one-by-one removal.

import type { DictionaryCorrection } from "../../client";

export interface Creator {
  name: string | null;
  avatarUrl: string | null;
}

interface SharedItem {
  id: string;
  isActive: boolean;
  isShared: boolean;
  workspaceId: string;
  createdById: string;
  createdBy: Creator | null;
  createdAt: Date | null;
  updatedAt: Date | null;
}

export interface DictionaryWord extends SharedItem {
  word: string;
  soundsLike?: string | null;
  isCorrection: boolean;
}

export interface Snippet extends SharedItem {
  text: string;
  expansion: string;
  title: string;
}

const dateOf = (v: unknown): Date | null => {
  if (v instanceof Date) return v;
  if (typeof v !== "number" && typeof v !== "string") return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
};
const creatorOf = (v: unknown): Creator | null => {
  if (v === null || typeof v !== "object") return null;
  const c = v as { name?: unknown; avatarUrl?: unknown };
  return { name: typeof c.name === "string" ? c.name : null, avatarUrl: typeof c.avatarUrl === "string" ? c.avatarUrl : null };
};

function sharedItem(raw: Record<string, unknown>): SharedItem {
  return {
    id: String(raw.id ?? raw._id ?? ""),
    isActive: raw.isActive !== false,
    isShared: raw.isShared === true,
    workspaceId: String(raw.workspaceId ?? ""),
    createdById: String(raw.createdById ?? ""),
    createdBy: creatorOf(raw.createdBy),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
  };
}

export function toDictionaryWord(raw: Record<string, unknown>): DictionaryWord {
  return {
    ...sharedItem(raw),
    word: String(raw.word ?? ""),
    soundsLike: typeof raw.soundsLike === "string" ? raw.soundsLike : null,
    isCorrection: raw.isCorrection === true,
  };
}

export function toSnippet(raw: Record<string, unknown>): Snippet {
  return { ...sharedItem(raw), text: String(raw.text ?? ""), expansion: String(raw.expansion ?? ""), title: String(raw.title ?? "") };
}

/** What a transcription takes of the active words: every word as a hint (corrections too, so the
 * right spelling is known), and a mapping for each correction with a sounds-like form. */
export function transcriptionVocabulary(words: DictionaryWord[]): { dictionaryHints: string[]; dictionaryCorrections: DictionaryCorrection[] } {
  const active = words.filter((w) => w.isActive);
  return {
    dictionaryHints: active.map((w) => w.word),
    dictionaryCorrections: active
      .filter((w) => w.isCorrection && w.soundsLike?.trim())
      .map((w) => ({ soundsLike: (w.soundsLike ?? "").trim(), correctSpelling: w.word })),
  };
}

export const normaliseQuery = (query: string) => query.trim().toLowerCase();

export const wordMatches = (w: DictionaryWord, q: string) =>
  w.word.toLowerCase().includes(q) || (w.soundsLike ?? "").toLowerCase().includes(q);
export const snippetMatches = (s: Snippet, q: string) =>
  s.text.toLowerCase().includes(q) || s.expansion.toLowerCase().includes(q);

export function filterItems<T>(items: T[], query: string, matches: (item: T, q: string) => boolean): T[] {
  const q = normaliseQuery(query);
  return q ? items.filter((item) => matches(item, q)) : items;
}

/** The text cut at every case-insensitive literal occurrence of the query; matches flagged. */
export function highlightParts(text: string, query: string): Array<{ text: string; match: boolean }> {
  const q = normaliseQuery(query);
  if (!q) return [{ text, match: false }];
  const lower = text.toLowerCase();
  const parts: Array<{ text: string; match: boolean }> = [];
  let at = 0;
  for (let found = lower.indexOf(q); found >= 0; found = lower.indexOf(q, found + q.length)) {
    if (found > at) parts.push({ text: text.slice(at, found), match: false });
    parts.push({ text: text.slice(found, found + q.length), match: true });
    at = found + q.length;
  }
  if (at < text.length) parts.push({ text: text.slice(at), match: false });
  return parts;
}

export type WorkspaceType = "PERSONAL" | "TEAM";

/** Sharing is the creator's to change, or anyone's in a personal workspace. */
export const canChangeSharing = (item: { createdById: string }, userId: string | null, type: WorkspaceType | null) =>
  type === "PERSONAL" || (userId !== null && item.createdById === userId);

/** "Created by" and "Shared" show only in a team workspace. */
export const showsTeamColumns = (type: WorkspaceType | null) => type === "TEAM";

/** Whether a failure says the item is gone: its status or the hosted backend's code, never its
 * text, which may name something else not found (the workspace, say). */
function isNotFound(error: unknown): boolean {
  if (error === null || typeof error !== "object") return false;
  const e = error as { status?: unknown; data?: { status?: unknown; code?: unknown } };
  return e.status === 404 || e.data?.status === 404 || e.data?.code === "NOT_FOUND";
}

/**
 * Removes the items one by one. An item already gone (404) counts as removed; any other failure
 * stops the run, and the items removed before it stay removed.
 */
export async function removeEach<T extends { id: string }>(
  items: T[],
  remove: (item: T) => Promise<unknown>,
  removed: (item: T) => void,
): Promise<{ removedIds: string[]; error: unknown }> {
  const removedIds: string[] = [];
  for (const item of items) {
    try {
      await remove(item);
    } catch (error) {
      if (!isNotFound(error)) return { removedIds, error };
    }
    removedIds.push(item.id);
    removed(item);
  }
  return { removedIds, error: null };
}

/** A failure's own message, else the page's text. */
export const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

export interface WordForm {
  word: string;
  soundsLike: string;
  isCorrection: boolean;
  isActive: boolean;
  isShared: boolean;
}
export const kInitialWordForm: WordForm = { word: "", soundsLike: "", isCorrection: false, isActive: true, isShared: false };

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

export function checkWord(form: WordForm): Checked<Omit<WordForm, "soundsLike"> & { soundsLike: string | null }> {
  const word = form.word.trim();
  if (!word) return { ok: false, error: "Word is required" };
  if (form.isCorrection && !form.soundsLike.trim()) return { ok: false, error: "Sounds like is required for corrections" };
  return {
    ok: true,
    value: {
      isActive: form.isActive,
      isCorrection: form.isCorrection,
      isShared: form.isShared,
      soundsLike: form.isCorrection ? form.soundsLike.trim() : null,
      word,
    },
  };
}

export interface SnippetForm {
  text: string;
  expansion: string;
  isActive: boolean;
  isShared: boolean;
}
export const kInitialSnippetForm: SnippetForm = { text: "", expansion: "", isActive: true, isShared: false };

export function checkSnippet(form: SnippetForm): Checked<SnippetForm> {
  const text = form.text.trim();
  if (!text) return { ok: false, error: "Listen for text is required" };
  const expansion = form.expansion.trimEnd();
  if (!expansion.trim()) return { ok: false, error: "Replacement text is required" };
  return { ok: true, value: { ...form, text, expansion } };
}
