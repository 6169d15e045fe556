// The tabs of a meeting block: the transcript editor with its saves, kept mounted on the summary
// tab so that a tab switch never drops a pending save, and the summary editor with its citations.
// Transcript edits that could not be saved are kept on this machine and offered back when the
// block shows the transcription again.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createTranscriptCommit } from "./commit";
import { KeptTranscriptEdits } from "./mend";
import { payloadKey, validSegments, type TranscriptPayload } from "./payload";
import type { MeetingTranscription, TranscriptServices } from "./services";
import { citationNumbers, citationOf, hasSummaryContent, type Citation, type SummaryData, type SummarySource } from "./summary";
import { SummaryEditor } from "./summary-editor";
import { stepLog } from "./transcript-debug";
import { TranscriptEditor } from "./transcript-editor";
import "./transcript.css";

export type TranscriptTab = "transcript" | "summary";

/** What the tabs need of the block's services. */
export interface TranscriptViewServices {
  transcript: TranscriptServices;
  toast: { success(m: string): void; error(m: string): void; info(m: string): void; warning(m: string): void };
  log: { debug(m: string, ...v: unknown[]): void; warn(m: string, ...v: unknown[]): void; error(m: string, ...v: unknown[]): void };
}

export interface MeetingTranscriptViewProps {
  /** The linked meeting transcription; null for a block not yet linked. */
  transcriptionId: string | null;
  /** The linked transcription as fetched (undefined until it is), else the block's local copy. */
  transcription: MeetingTranscription | null | undefined;
  /** Saves fields of the transcription: to the hosted record when linked, else into the block's copy. */
  save(fields: Record<string, unknown>): Promise<void>;
  tab: TranscriptTab;
  onTabChange(tab: TranscriptTab): void;
  /** The meeting records or processes. */
  phase: "recording" | "processing" | null;
  generatingSummary: boolean;
  regenerating: boolean;
  /** Nothing is saved from a page that cannot edit. */
  readOnly: boolean;
  /** The transcript's flush, which summary generation calls first. */
  registerFlush?: (flush: ((reason: string) => Promise<void>) | null) => void;
  /** The summary's nodes as JSON for "Copy summary", or nothing. */
  registerSummarySnapshot?: (snapshot: (() => string | null) | null) => void;
  onPayloadChange?: (payload: TranscriptPayload) => void;
  services: TranscriptViewServices;
}

const summarySource = (m: MeetingTranscription | null | undefined): SummarySource => ({
  summary: typeof m?.summary === "string" ? m.summary : null,
  summaryContent: typeof m?.summaryContent === "string" ? m.summaryContent : null,
  summaryData: typeof m?.summaryData === "object" && m?.summaryData !== null ? (m?.summaryData as SummaryData) : null,
});

export function MeetingTranscriptView({
  transcriptionId,
  transcription,
  save,
  tab,
  onTabChange,
  phase,
  generatingSummary,
  regenerating,
  readOnly,
  registerFlush,
  registerSummarySnapshot,
  onPayloadChange,
  services,
}: MeetingTranscriptViewProps) {
  const t = services.transcript;
  const kept = useMemo(() => new KeptTranscriptEdits(t.storage, t.now), [t]);
  const editorServices = useMemo(
    () => ({
      timers: t.timers,
      now: t.now,
      newSessionId: t.newSessionId,
      warn: services.toast.warning,
      log: { debug: services.log.debug, warn: services.log.warn },
      step: stepLog("meeting-transcript-tab", t.debugging, services.log.debug),
    }),
    [t, services],
  );
  const summaryServices = useMemo(() => ({ timers: t.timers, warn: services.toast.warning, log: services.log.warn }), [t, services]);
  const [focus, setFocus] = useState<{ index: number; nonce: number } | null>(null);

  const combined = typeof transcription?.combinedTranscript === "string" ? transcription.combinedTranscript : "";
  const segments = useMemo(() => validSegments(transcription?.segments), [transcription?.segments]);
  const fresh = useMemo<TranscriptPayload>(() => ({ combinedTranscript: combined, segments }), [combined, segments]);
  const storedKey = payloadKey(fresh);
  // One object per stored transcript: a read that brings the same transcript changes nothing below.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const stored = useMemo(() => fresh, [storedKey]);
  const loaded = transcription !== undefined;

  // The first read of a linked transcription decides whether kept edits are offered back; later
  // reads drop them once the store holds them.
  const [restore, setRestore] = useState<{ id: string; payload: TranscriptPayload | null } | null>(null);
  useEffect(() => {
    if (!transcriptionId || !loaded) return;
    if (restore?.id === transcriptionId) return kept.settle(transcriptionId, storedKey);
    const k = kept.take(transcriptionId, storedKey);
    setRestore({ id: transcriptionId, payload: k?.payload ?? null });
    if (k) services.toast.info("Restored unsaved transcript changes");
  }, [transcriptionId, loaded, storedKey, restore, kept, services]);

  const live = useRef({ save, services });
  useEffect(() => void (live.current = { save, services }));
  const commit = useMemo(
    () =>
      createTranscriptCommit(() => ({
        save: (fields) => live.current.save(fields),
        log: (m, e) => live.current.services.log.error(m, e),
        notifyError: (m) => live.current.services.toast.error(m),
        step: stepLog("meeting-notes-transcript-commit", live.current.services.transcript.debugging, live.current.services.log.debug),
      })),
    [],
  );
  const onUnsaved = useCallback((payload: TranscriptPayload) => transcriptionId && kept.keep(transcriptionId, payload), [transcriptionId, kept]);

  const quiet = generatingSummary || regenerating;
  const source = useMemo(() => (quiet ? {} : summarySource(transcription)), [quiet, transcription]);
  const citations = useMemo<Citation[]>(() => citationNumbers(source).map((n) => citationOf(n, segments, combined)), [source, segments, combined]);
  const onCitation = useCallback(
    (c: Citation) => {
      onTabChange("transcript");
      if (c.segmentIndex >= 0 && c.segmentIndex < segments.length) setFocus({ index: c.segmentIndex, nonce: Date.now() });
    },
    [segments.length, onTabChange],
  );
  const commitSummary = useCallback(async (summaryContent: string) => {
    try {
      await live.current.save({ summaryContent });
    } catch (e) {
      live.current.services.log.error("[meeting-notes] failed to update summary:", e);
      live.current.services.toast.error("Failed to update summary");
      throw e;
    }
  }, []);

  if (transcriptionId && (!loaded || restore?.id !== transcriptionId)) return <div className="meeting-transcript-view" data-loading="1" />;
  const hasContent = hasSummaryContent(source);
  return (
    <div className="meeting-transcript-view">
      <div role="tabpanel" aria-label="Transcript" hidden={tab !== "transcript"} data-ph-mask>
        <TranscriptEditor
          key={transcriptionId ?? "preview"}
          stored={stored}
          busy={phase !== null}
          focusSegment={focus}
          commit={readOnly ? undefined : commit}
          onPayloadChange={onPayloadChange}
          registerFlush={registerFlush}
          readOnly={readOnly}
          restored={transcriptionId ? (restore?.payload ?? null) : null}
          onUnsaved={onUnsaved}
          services={editorServices}
        />
      </div>
      {tab !== "summary" ? null : (
        <div role="tabpanel" aria-label="Summary" data-ph-mask>
          {generatingSummary ? (
            <p className="summary-state">Generating summary...</p>
          ) : !hasContent && (phase === "processing" || regenerating) ? (
            <p className="summary-state">{regenerating ? "Regenerating transcript..." : "Analyzing transcript and notes..."}</p>
          ) : hasContent ? (
            <SummaryEditor
              source={source}
              citations={citations}
              onCitation={onCitation}
              commit={readOnly ? undefined : commitSummary}
              readOnly={readOnly}
              registerSnapshot={registerSummarySnapshot}
              services={summaryServices}
            />
          ) : (
            <p className="summary-state">Generate a summary to see the meeting overview here.</p>
          )}
        </div>
      )}
    </div>
  );
}
