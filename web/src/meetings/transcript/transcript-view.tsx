// The transcript and summary of a meeting block: the transcript editor with its saves, the summary
// editor with its citations, renaming the speakers and regenerating the transcript. Edits that
// could not be saved are kept on this machine and offered back when the block shows again.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { KeptTranscriptEdits } from "./mend";
import { createTranscriptCommit } from "./commit";
import { payloadKey, validSegments, type TranscriptPayload } from "./payload";
import { regenerateTranscript } from "./regenerate";
import { applyRelabel, buildRelabelMaps, listSpeakers, normalizeChanges, type RelabelSource, type Speaker } from "./relabel";
import { citationNumbers, citationOf, hasSummaryContent, type Citation, type SummaryData, type SummarySource } from "./summary";
import { SummaryEditor } from "./summary-editor";
import { TranscriptEditor } from "./transcript-editor";
import { windowTranscriptServices, type MeetingTranscription, type TranscriptViewServices } from "./services";
import "./transcript.css";

export type { TranscriptViewServices, MeetingTranscription } from "./services";

export type TranscriptTab = "transcript" | "summary";

export interface MeetingTranscriptViewProps {
  /** The linked meeting transcription; null for a block not yet linked. */
  transcriptionId: string | null;
  noteId: string;
  blockId: string;
  /** The local copy of a block not yet linked, and where its edits go. */
  preview?: MeetingTranscription | null;
  onPreviewChange?: (fields: Record<string, unknown>) => void;
  /** The meeting records or processes. */
  phase?: "recording" | "processing" | null;
  generatingSummary?: boolean;
  readOnly?: boolean;
  activeTab?: TranscriptTab;
  onTabChange?: (tab: TranscriptTab) => void;
  /** The transcript's flush, which summary generation calls first. */
  registerFlush?: (flush: ((reason: string) => Promise<void>) | null) => void;
  /** The summary's nodes as JSON for "Copy summary", or nothing. */
  registerSummarySnapshot?: (snapshot: (() => string | null) | null) => void;
  services?: TranscriptViewServices;
}

const toSource = (m: MeetingTranscription | null | undefined): SummarySource => ({
  summary: typeof m?.summary === "string" ? m.summary : null,
  summaryContent: typeof m?.summaryContent === "string" ? m.summaryContent : null,
  summaryData: typeof m?.summaryData === "object" && m?.summaryData !== null ? (m?.summaryData as SummaryData) : null,
});

export function MeetingTranscriptView({
  transcriptionId,
  noteId,
  blockId,
  preview,
  onPreviewChange,
  phase = null,
  generatingSummary = false,
  readOnly = false,
  activeTab,
  onTabChange,
  registerFlush,
  registerSummarySnapshot,
  services: given,
}: MeetingTranscriptViewProps) {
  const [services] = useState(() => given ?? windowTranscriptServices());
  const kept = useMemo(() => new KeptTranscriptEdits(services.storage, services.now), [services]);
  const editorServices = useMemo(
    () => ({ timers: services.timers, now: services.now, newSessionId: services.newSessionId, warn: services.notify.warning, debug: services.debug }),
    [services],
  );
  const summaryServices = useMemo(() => ({ timers: services.timers, warn: services.notify.warning, log: services.error }), [services]);
  const [meeting, setMeeting] = useState<MeetingTranscription | null | undefined>(transcriptionId ? undefined : null);
  const [tab, setTab] = useState<TranscriptTab>(activeTab ?? "transcript");
  const [focus, setFocus] = useState<{ index: number; nonce: number } | null>(null);
  const [regenerating, setRegenerating] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [restored, setRestored] = useState<TranscriptPayload | null>(null);
  const regeneration = useRef<AbortController | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);
  useEffect(() => void (activeTab && setTab(activeTab)), [activeTab]);

  const refetch = useCallback(async () => {
    if (!transcriptionId) return;
    try {
      const m = await services.getMeeting(transcriptionId);
      if (!alive.current) return;
      const key = payloadKey({ combinedTranscript: m?.combinedTranscript ?? "", segments: validSegments(m?.segments) });
      kept.settle(transcriptionId, key);
      setMeeting(m ?? null);
    } catch (e) {
      services.error("[meeting-notes] failed to load transcription:", e);
      if (alive.current) setMeeting((cur) => (cur === undefined ? null : cur));
    }
  }, [transcriptionId, services, kept]);

  // The first read of a linked transcription decides whether kept edits are offered back.
  useEffect(() => {
    if (!transcriptionId) return;
    let cancelled = false;
    void services.getMeeting(transcriptionId).then(
      (m) => {
        if (cancelled) return;
        const storedKey = payloadKey({ combinedTranscript: m?.combinedTranscript ?? "", segments: validSegments(m?.segments) });
        const k = kept.take(transcriptionId, storedKey);
        if (k) {
          setRestored(k.payload);
          services.notify.info("Restored unsaved transcript changes");
        }
        setMeeting(m ?? null);
      },
      (e: unknown) => {
        services.error("[meeting-notes] failed to load transcription:", e);
        if (!cancelled) setMeeting(null);
      },
    );
    return () => {
      cancelled = true;
      regeneration.current?.abort();
    };
  }, [transcriptionId, services, kept]);

  const source: MeetingTranscription | null | undefined = transcriptionId ? meeting : (preview ?? null);
  const combined = typeof source?.combinedTranscript === "string" ? source.combinedTranscript : "";
  const segments = useMemo(() => validSegments(source?.segments), [source?.segments]);
  const storedKey = payloadKey({ combinedTranscript: combined, segments });
  // eslint-disable-next-line react-hooks/exhaustive-deps -- one object per stored transcript
  const stored = useMemo<TranscriptPayload>(() => ({ combinedTranscript: combined, segments }), [storedKey]);

  const update = useCallback(
    async (fields: Record<string, unknown>) => {
      if (!transcriptionId) return onPreviewChange?.(fields);
      // An edit of the transcript clears the summary: the copy here shows it at once.
      if (fields.summary === "") setMeeting((m) => (m ? { ...m, ...fields } : m));
      try {
        await services.updateMeeting(transcriptionId, fields);
      } finally {
        void refetch();
      }
    },
    [transcriptionId, onPreviewChange, services, refetch],
  );
  const live = useRef({ update, transcriptionId });
  useEffect(() => void (live.current = { update, transcriptionId }));

  const commit = useMemo(
    () =>
      createTranscriptCommit(() => ({
        updateMeeting: live.current.transcriptionId ? (fields) => live.current.update(fields) : undefined,
        updatePreview: (fields) => onPreviewChange?.(fields),
        log: (m, e) => services.error(m, e),
        notifyError: (m) => services.notify.error(m),
      })),
    [services, onPreviewChange],
  );
  const onUnsaved = useCallback((payload: TranscriptPayload) => transcriptionId && kept.keep(transcriptionId, payload), [transcriptionId, kept]);

  const busy = phase !== null;
  const processing = phase === "processing";
  const citations = useMemo<Citation[]>(
    () => (generatingSummary || regenerating ? [] : citationNumbers(toSource(source)).map((n) => citationOf(n, segments, combined))),
    [source, segments, combined, generatingSummary, regenerating],
  );
  const switchTab = (t: TranscriptTab) => {
    setTab(t);
    onTabChange?.(t);
  };
  const onCitation = useCallback(
    (c: Citation) => {
      setTab("transcript");
      onTabChange?.("transcript");
      if (c.segmentIndex >= 0 && c.segmentIndex < segments.length) setFocus({ index: c.segmentIndex, nonce: Date.now() });
    },
    [segments.length, onTabChange],
  );
  const commitSummary = useCallback(
    async (summaryContent: string) => {
      try {
        await update({ summaryContent });
      } catch (e) {
        services.error("[meeting-notes] failed to update summary:", e);
        services.notify.error("Failed to update summary");
        throw e;
      }
    },
    [update, services],
  );

  const regenerate = useCallback(async () => {
    if (generatingSummary || processing || regeneration.current || !transcriptionId) return;
    const controller = new AbortController();
    regeneration.current = controller;
    setRegenerating(true);
    try {
      await regenerateTranscript(
        transcriptionId,
        {
          ...services,
          updateMeeting: (fields) => services.updateMeeting(transcriptionId, fields),
          refetch: () => void refetch(),
          notifySuccess: (m) => services.notify.success(m),
          notifyError: (m) => services.notify.error(m),
        },
        controller.signal,
      );
    } finally {
      regeneration.current = null;
      if (alive.current) setRegenerating(false);
    }
  }, [generatingSummary, processing, transcriptionId, services, refetch]);

  const rename = useCallback(
    async (speakers: Speaker[], inputs: string[]) => {
      if (!source) return services.notify.error("No transcription data available");
      const changes = normalizeChanges(speakers.map((s, i) => ({ speakerId: s.id, previousName: s.label, nextName: inputs[i] ?? s.label })));
      const relabelSource: RelabelSource = { ...(source as RelabelSource), segments };
      const fields = applyRelabel(relabelSource, buildRelabelMaps(changes, speakers));
      try {
        if (Object.keys(fields).length) await update(fields as Record<string, unknown>);
        services.notify.success(changes.length === 1 ? "Updated speaker label" : `Updated ${changes.length} speaker labels`);
        setRenaming(false);
      } catch (e) {
        services.error("[meeting-notes] failed to rename speaker:", e);
        services.notify.error("Failed to rename speaker");
      }
    },
    [source, segments, update, services],
  );

  if (source === undefined) return <div className="meeting-transcript-view" data-loading="1" />;
  const summarySource = toSource(source);
  const hasSummary = hasSummaryContent(summarySource);
  const editorKey = `${transcriptionId ?? "preview"}:${restored ? "restored" : "stored"}`;
  return (
    <div className="meeting-transcript-view" data-note-id={noteId} data-block-id={blockId}>
      <div className="meeting-transcript-tabs" role="tablist">
        {(["summary", "transcript"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => switchTab(t)}>
            {t === "summary" ? "Summary" : "Transcript"}
          </button>
        ))}
        {!readOnly ? (
          <>
            <button type="button" onClick={() => setRenaming(true)} disabled={!segments.length && !combined.trim()}>
              Rename speakers
            </button>
            {transcriptionId ? (
              <button type="button" onClick={() => void regenerate()} disabled={generatingSummary || processing || regenerating}>
                {regenerating ? "Regenerating..." : "Regenerate transcript"}
              </button>
            ) : null}
          </>
        ) : null}
      </div>
      {/* Kept mounted on the summary tab, so that a tab switch never drops a pending save. */}
      <div hidden={tab !== "transcript"}>
        <TranscriptEditor
          key={editorKey}
          stored={stored}
          busy={busy}
          focusSegment={focus}
          commit={readOnly ? undefined : commit}
          registerFlush={registerFlush}
          readOnly={readOnly}
          restored={restored}
          onUnsaved={onUnsaved}
          services={editorServices}
        />
      </div>
      {tab !== "summary" ? null : generatingSummary ? (
        <p className="summary-state">Generating summary...</p>
      ) : !hasSummary && (processing || regenerating) ? (
        <p className="summary-state">{regenerating ? "Regenerating transcript..." : "Analyzing transcript and notes..."}</p>
      ) : hasSummary ? (
        <SummaryEditor
          source={regenerating ? {} : summarySource}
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
      {renaming ? <RenameDialog speakers={listSpeakers({ ...(source as RelabelSource), segments })} onSave={rename} onClose={() => setRenaming(false)} /> : null}
    </div>
  );
}

function RenameDialog({ speakers, onSave, onClose }: { speakers: Speaker[]; onSave(speakers: Speaker[], inputs: string[]): Promise<void>; onClose(): void }) {
  const [inputs, setInputs] = useState(() => speakers.map((s) => s.label));
  const counts = new Map<string, number>();
  for (const s of speakers) counts.set(s.label, (counts.get(s.label) ?? 0) + 1);
  const canSave = inputs.every((v) => v.trim()) && inputs.some((v, i) => v.trim() !== speakers[i].label);
  const save = () => canSave && void onSave(speakers, inputs);
  return (
    <div role="dialog" aria-modal="true" aria-labelledby="rename-speakers-title" className="rename-speakers">
      <h2 id="rename-speakers-title">Rename speaker labels</h2>
      <p>Update speaker labels across transcript, summary, and metadata.</p>
      {speakers.map((s, i) => (
        <label key={s.id} className="rename-speaker-row">
          <span>
            {s.label}
            {(counts.get(s.label) ?? 0) > 1 ? <small> ID: {s.id}</small> : null}
          </span>
          <input
            value={inputs[i]}
            placeholder="Enter label"
            aria-label={`New label for ${s.label}`}
            onChange={(e) => setInputs((cur) => cur.map((v, j) => (j === i ? e.target.value : v)))}
            onKeyDown={(e) => e.key === "Enter" && save()}
          />
        </label>
      ))}
      <div className="rename-speakers-actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" disabled={!canSave} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

export default MeetingTranscriptView;
