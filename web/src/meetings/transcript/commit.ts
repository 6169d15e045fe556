// The block's commit of transcript edits: to the hosted meeting transcription when the block is
// linked, else into the block's local preview. Every transcript edit clears the stored summary.
// Commits of an older queue session or revision are stale: not sent, and their failures not shown.

import type { CommitFn } from "./save-queue";
import type { TranscriptPayload } from "./payload";

export interface TranscriptCommitDeps {
  /** The linked transcription's update; absent for a block not yet linked. */
  updateMeeting?: (fields: Record<string, unknown>) => Promise<void>;
  updatePreview(fields: Record<string, unknown>): void;
  log(message: string, error: unknown): void;
  notifyError(message: string): void;
}

export function createTranscriptCommit(deps: () => TranscriptCommitDeps): CommitFn {
  // The latest revision per session, the sessions in the order they first committed.
  const latest = new Map<string, number>();
  let newest: string | null = null;
  const stale = (sessionId: string, revision: number) => (latest.has(sessionId) && sessionId !== newest) || revision < (latest.get(sessionId) ?? 0);
  return async (payload: TranscriptPayload, { revision, sessionId }) => {
    if (stale(sessionId, revision)) return;
    newest = sessionId;
    latest.set(sessionId, revision);
    const fields = { combinedTranscript: payload.combinedTranscript, segments: payload.segments, summary: "" };
    const d = deps();
    try {
      if (d.updateMeeting) await d.updateMeeting(fields);
      else d.updatePreview(fields);
    } catch (e) {
      if (!stale(sessionId, revision)) {
        d.log("[meeting-notes] failed to update transcript:", e);
        d.notifyError("Failed to update transcript");
      }
      throw e;
    }
  };
}
