// Transcript edits that did not reach the store (the queue gave up, or the block went away with a
// commit pending) are kept in local storage under the transcription id, offered back when the
// block mounts again, and dropped once the stored transcript's key equals theirs.

import { payloadKey, validSegments, type TranscriptPayload } from "./payload";

export interface KeptEdits {
  key: string;
  payload: TranscriptPayload;
  savedAt: number;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const storageKey = (transcriptionId: string) => `zarn:meeting-transcript-unsaved:${transcriptionId}`;

export class KeptTranscriptEdits {
  constructor(
    private readonly store: KeyValueStore,
    private readonly now: () => number = Date.now,
  ) {}

  keep(transcriptionId: string, payload: TranscriptPayload): void {
    const kept: KeptEdits = { key: payloadKey(payload), payload, savedAt: this.now() };
    try {
      this.store.setItem(storageKey(transcriptionId), JSON.stringify(kept));
    } catch {
      // A full or refused storage keeps nothing; the editor still holds the text.
    }
  }

  /** The kept edits, unless the stored transcript already equals them (then they are dropped). */
  take(transcriptionId: string, storedKey: string): KeptEdits | null {
    const kept = this.read(transcriptionId);
    if (!kept) return null;
    if (kept.key === storedKey) {
      this.drop(transcriptionId);
      return null;
    }
    return kept;
  }

  /** Dropped once the stored transcript's key equals the kept one. */
  settle(transcriptionId: string, storedKey: string): void {
    if (this.read(transcriptionId)?.key === storedKey) this.drop(transcriptionId);
  }

  drop(transcriptionId: string): void {
    this.store.removeItem(storageKey(transcriptionId));
  }

  private read(transcriptionId: string): KeptEdits | null {
    let raw: unknown;
    try {
      raw = JSON.parse(this.store.getItem(storageKey(transcriptionId)) ?? "null");
    } catch {
      return null;
    }
    if (typeof raw !== "object" || raw === null) return null;
    const r = raw as Record<string, unknown>;
    const p = r.payload as Record<string, unknown> | undefined;
    if (typeof r.key !== "string" || !p || typeof p.combinedTranscript !== "string") return null;
    const payload = { combinedTranscript: p.combinedTranscript, segments: validSegments(p.segments) };
    // The key is the payload's own, not the one written beside it.
    return { key: payloadKey(payload), payload, savedAt: typeof r.savedAt === "number" ? r.savedAt : 0 };
  }
}
