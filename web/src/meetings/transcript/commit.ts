// The block's commit of transcript edits: the transcript and an emptied summary, saved to the
// hosted meeting transcription when the block is linked, else into the block's local copy (the
// block's save decides). Commits of an older queue session or revision are stale: not sent, and
// their failures not shown.

import type { CommitFn } from "./save-queue";
import type { TranscriptPayload } from "./payload";
import type { StepLog } from "./transcript-debug";

export interface TranscriptCommitDeps {
  save(fields: Record<string, unknown>): Promise<void>;
  log(message: string, error: unknown): void;
  notifyError(message: string): void;
  step: StepLog;
}

export function createTranscriptCommit(deps: () => TranscriptCommitDeps): CommitFn {
  // The latest revision per session, the sessions in the order they first committed.
  const latest = new Map<string, number>();
  let newest: string | null = null;
  const stale = (sessionId: string, revision: number) => (latest.has(sessionId) && sessionId !== newest) || revision < (latest.get(sessionId) ?? 0);
  return async (payload: TranscriptPayload, { revision, sessionId }) => {
    const d = deps();
    if (stale(sessionId, revision)) return d.step("stale commit dropped", { revision, sessionId });
    newest = sessionId;
    latest.set(sessionId, revision);
    d.step("commit", { revision, sessionId, segments: payload.segments.length });
    try {
      await d.save({ combinedTranscript: payload.combinedTranscript, segments: payload.segments, summary: "" });
      d.step("commit saved", { revision, sessionId });
    } catch (e) {
      if (!stale(sessionId, revision)) {
        d.step("commit failed", { revision, sessionId });
        d.log("[meeting-notes] failed to update transcript:", e);
        d.notifyError("Failed to update transcript");
      }
      throw e;
    }
  };
}
