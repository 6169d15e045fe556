// The meeting transcript editor: one segment node per segment, a guard that keeps segments from
// being added, edits queued for saving, and a save of the current text whenever the page is hidden
// or left.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPlatePlugin, ParagraphPlugin, Plate, PlateContent, PlateElement, usePlateEditor, type PlateEditor, type PlateElementProps } from "platejs/react";
import type { RenderElementProps, Value } from "platejs";
import { deepEqual } from "../../notes/editor/patch";
import {
  formatTimestamp,
  kHardBreakType,
  kSegmentType,
  needsRenormalizing,
  payloadKey,
  payloadOf,
  renormalizeSegments,
  speakerColour,
  transcriptNodes,
  type SegmentNode,
  type TranscriptPayload,
} from "./payload";
import { TranscriptSaveQueue, type CommitFn, type QueuedCommit, type SaveState, type Timers } from "./save-queue";
import { renderStagedChunk, TranscriptStages, TranscriptStagesContext } from "./stages";
import type { StepLog } from "./transcript-debug";

export type Refusal = "segment-growth" | "segment-growth-max";

export const kRefusalTexts: Record<Refusal, string> = {
  "segment-growth-max": "Couldn't apply that change because it would restore removed transcript segments.",
  "segment-growth": "Couldn't apply that change because adding new transcript segments isn't supported.",
};
export const kRefusalIntervalMs = 1200;
export const kGrowthOpenMs = 80;
const kFocusFrames = 12;
const kHighlightMs = 2200;
const kLoopWindowMs = 1000;
const kLoopLimit = 20;
const kChunkSize = 25;

const kStatusTexts: Record<SaveState, string> = {
  pending: "Pending changes...",
  saving: "Saving...",
  saved: "Saved",
  idle: "Saved",
  error: "Save failed. Changes are pending sync.",
};

export interface TranscriptEditorServices {
  timers: Timers;
  now(): number;
  newSessionId(): string;
  /** A refusal shown to the user. */
  warn(message: string): void;
  log: { debug(message: string, detail?: unknown): void; warn(message: string, detail?: unknown): void };
  /** The editor's steps, written only while transcript debugging is on. */
  step: StepLog;
}

export interface TranscriptEditorProps {
  /** The stored transcript: valid segments only. */
  stored: TranscriptPayload;
  /** The meeting records or processes. */
  busy: boolean;
  focusSegment?: { index: number; nonce: number } | null;
  /** Absent on a view-only page. */
  commit?: CommitFn;
  /** Told every payload the editor comes to hold: each edit, and each stored transcript it shows. */
  onPayloadChange?: (payload: TranscriptPayload) => void;
  registerFlush?: (flush: ((reason: string) => Promise<void>) | null) => void;
  readOnly?: boolean;
  /** Edits that did not reach the store last time: shown and committed at once. */
  restored?: TranscriptPayload | null;
  /** A payload that has not reached the store: the queue gave up, or the editor went away with it pending. */
  onUnsaved?: (payload: TranscriptPayload) => void;
  services: TranscriptEditorServices;
}

interface Guard {
  segmented: boolean;
  limit: number;
  growthUntil: number;
  remote: boolean;
}

// Drawn plainly, without the kit's element wrapper and its per-element store: a long meeting has
// thousands of these. Memoised, so that an edit redraws only the segment it changes.
const SegmentElement = memo(function SegmentElement({ attributes, children, element }: RenderElementProps) {
  const el = element as unknown as SegmentNode;
  return (
    <div {...attributes} className="transcript-segment" data-segment-index={el.segmentIndex}>
      <div className="transcript-segment-head" contentEditable={false}>
        <span className="transcript-speaker" style={{ color: speakerColour(el.speaker, el.speakerId) }}>
          {el.speaker}
        </span>
        <span className="transcript-time">{formatTimestamp(el.start)}</span>
      </div>
      <div className="transcript-segment-text">{children}</div>
    </div>
  );
});

// Segments are rendered here rather than by a plugin of their type: the kit gives each element of
// a plugin its own store and effects, which a transcript of thousands of segments cannot afford.
function renderTranscriptElement(props: RenderElementProps) {
  if (props.element.type === kSegmentType) return <SegmentElement {...props} />;
  return <div {...props.attributes}>{props.children}</div>;
}

function HardBreakElement(props: PlateElementProps) {
  return (
    <PlateElement {...props} as="span">
      <br contentEditable={false} />
      {props.children}
    </PlateElement>
  );
}

const HardBreakPlugin = createPlatePlugin({ key: kHardBreakType, node: { isElement: true, isInline: true, isVoid: true, type: kHardBreakType, component: HardBreakElement } });

// The structure guard: in a segmented transcript no segment is added, except for a moment after
// an undo or redo, and then never beyond the segments the server sent.
function guardPlugin(guard: Guard, now: () => number, refuse: (r: Refusal) => void) {
  const growthOpen = () => now() < guard.growthUntil;
  const openGrowth = () => (guard.growthUntil = now() + kGrowthOpenMs);
  return createPlatePlugin({
    key: "transcript-guard",
    priority: 1000,
    handlers: {
      onKeyDown: ({ event }) => {
        const mod = event.ctrlKey || event.metaKey;
        if (mod && ["z", "y"].includes(event.key.toLowerCase())) openGrowth();
      },
      onDOMBeforeInput: ({ event }) => {
        const type = (event as InputEvent).inputType;
        if (type === "historyUndo" || type === "historyRedo") openGrowth();
      },
    },
  }).overrideEditor(({ editor, tf: { normalizeNode, insertBreak, insertSoftBreak } }) => ({
    transforms: {
      normalizeNode(entry, options) {
        if (entry[1].length === 0 && guard.segmented && !guard.remote) {
          const blocks = editor.children;
          const loose = blocks.findIndex((b) => b.type !== kSegmentType);
          if (loose >= 0) {
            editor.tf.setNodes({ type: kSegmentType, speaker: "Speaker", speakerId: null, start: 0, end: 0, segmentIndex: loose }, { at: [loose] });
            return;
          }
          if (blocks.length > guard.limit && !growthOpen()) {
            if (guard.limit <= 0) guard.limit = blocks.length;
            else {
              editor.tf.removeNodes({ at: [blocks.length - 1] });
              refuse("segment-growth-max");
              return;
            }
          }
        }
        normalizeNode(entry, options);
      },
      insertBreak() {
        if (guard.segmented && !guard.remote) {
          if (!growthOpen()) return refuse("segment-growth");
          if (editor.children.length + 1 > guard.limit) return refuse("segment-growth-max");
        }
        insertBreak();
      },
      insertSoftBreak() {
        if (!editor.selection || editor.api.block()?.[0].type !== kSegmentType) return insertSoftBreak();
        editor.tf.insertNodes({ type: kHardBreakType, children: [{ text: "" }] });
        editor.tf.move({ unit: "offset" });
      },
    },
  }));
}

const currentPayload = (editor: PlateEditor, segmented: boolean) =>
  payloadOf(segmented && needsRenormalizing(editor.children) ? renormalizeSegments(editor.children) : editor.children);

export function TranscriptEditor({ stored, busy, focusSegment, commit, onPayloadChange, registerFlush, readOnly = false, restored, onUnsaved, services }: TranscriptEditorProps) {
  const storedKey = payloadKey(stored);
  const [guard] = useState<Guard>(() => ({ segmented: stored.segments.length > 0, limit: stored.segments.length, growthUntil: 0, remote: false }));
  const shown = useRef(new Map<Refusal, number>());
  const refuse = useCallback(
    (r: Refusal) => {
      const at = services.now();
      const last = shown.current.get(r);
      if (last !== undefined && at - last < kRefusalIntervalMs) return;
      shown.current.set(r, at);
      services.step("refused", { reason: r });
      services.warn(kRefusalTexts[r]);
    },
    [services],
  );
  const plugins = useMemo(() => [ParagraphPlugin, HardBreakPlugin, guardPlugin(guard, () => services.now(), refuse)], [guard, services, refuse]);
  const [initial] = useState(() => transcriptNodes(restored ?? stored));
  // Small chunks, so that the browser lays out only the part of a long transcript in view.
  const editor = usePlateEditor({ plugins, value: initial as Value, nodeId: false, chunking: { chunkSize: kChunkSize } });
  const [stages] = useState(() => new TranscriptStages(services.now));
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [localEdits, setLocalEdits] = useState(false);
  const live = useRef({ commit, onUnsaved, onPayloadChange });
  useEffect(() => void (live.current = { commit, onUnsaved, onPayloadChange }));
  const [queue] = useState(
    () =>
      new TranscriptSaveQueue(
        {
          commit: (p, meta) => (live.current.commit ? live.current.commit(p, meta) : Promise.resolve()),
          timers: services.timers,
          newSessionId: () => services.newSessionId(),
          debug: (m, d) => services.log.debug(m, d),
          onState: setSaveState,
          onGiveUp: (c: QueuedCommit) => live.current.onUnsaved?.(c.payload),
        },
        storedKey,
      ),
  );
  const loop = useRef({ windowStart: 0, count: 0, tripped: false });
  const lastLoaded = useRef(storedKey);
  const focused = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const editable = !readOnly && !!commit;

  const markEdited = useCallback(() => {
    queue.localEdits = true;
    setLocalEdits(true);
  }, [queue]);

  // Edits that did not reach the store last time are committed at once.
  useEffect(() => {
    if (!restored || !commit) return;
    markEdited();
    queue.queue(restored, { immediate: true });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, for the first content

  // Replaces the nodes by their renormalised form; a loop breaker stops replacing after 20 in a second.
  const renormalize = useCallback((): unknown[] => {
    if (!needsRenormalizing(editor.children)) return editor.children;
    const next = renormalizeSegments(editor.children);
    if (deepEqual(next, editor.children)) return next;
    const l = loop.current;
    if (l.tripped) return editor.children;
    const at = services.now();
    if (at - l.windowStart >= kLoopWindowMs) {
      l.windowStart = at;
      l.count = 0;
    }
    if (++l.count > kLoopLimit) {
      l.tripped = true;
      services.log.warn("[transcript-tab] normalize/replace loop breaker tripped; committing editor content without normalization");
      return editor.children;
    }
    editor.tf.withoutNormalizing(() => {
      next.forEach((node, i) => {
        const { children: _c, ...props } = node;
        const cur = editor.children[i];
        if (!cur) editor.tf.insertNodes(node, { at: [i] });
        else if (cur.type !== kSegmentType || !deepEqual({ ...cur, children: undefined }, { ...props, children: undefined })) editor.tf.setNodes(props, { at: [i] });
      });
      for (let i = editor.children.length - 1; i >= next.length; --i) editor.tf.removeNodes({ at: [i] });
    });
    return next;
  }, [editor, services]);

  const handleValueChange = useCallback(() => {
    if (guard.remote || !live.current.commit) return;
    stages.typed();
    markEdited();
    const nodes = guard.segmented ? renormalize() : editor.children;
    const payload = payloadOf(nodes);
    live.current.onPayloadChange?.(payload);
    queue.queue(payload);
    services.step("edit queued", { state: queue.saveState, segments: payload.segments.length });
  }, [editor, guard, markEdited, queue, renormalize, services, stages]);

  // A new stored transcript replaces the editor's text unless the user is editing it. One that
  // comes while the editor has the focus waits for the blur, so that the next edit is not made
  // on text the store no longer holds.
  const [blurs, setBlurs] = useState(0);
  useEffect(() => {
    guard.limit = stored.segments.length;
    if (storedKey === lastLoaded.current) return;
    const shownKey = payloadKey(currentPayload(editor, guard.segmented));
    // Edits already saved hold nothing back: a regenerated or renamed transcript comes in.
    const unsaved = queue.localEdits && (queue.pending !== null || shownKey !== queue.lastCommittedKey);
    if (unsaved && !readOnly) {
      lastLoaded.current = storedKey;
      return services.step("remote update kept out", { reason: "local edits" });
    }
    if (shownKey !== storedKey && focused.current && editable) return services.step("remote update deferred", { reason: "focused" });
    lastLoaded.current = storedKey;
    if (shownKey !== storedKey) {
      guard.remote = true;
      try {
        guard.segmented = stored.segments.length > 0;
        stages.restart();
        editor.tf.setValue(transcriptNodes(stored) as Value);
      } finally {
        guard.remote = false;
      }
      setLocalEdits(false);
      services.step("remote update applied", { segments: stored.segments.length });
    }
    queue.reset(storedKey);
    live.current.onPayloadChange?.(stored);
  }, [stored, storedKey, editor, guard, queue, readOnly, editable, services, stages, blurs]);

  // The text as it stands is saved when the page is hidden or left.
  const snapshot = useCallback(
    (reason: string) => {
      if (guard.remote || !live.current.commit) return;
      const payload = currentPayload(editor, guard.segmented);
      const key = payloadKey(payload);
      if (key === queue.lastCommittedKey && !queue.hasQueued) return;
      services.step("snapshot", { reason });
      queue.queue(payload, { immediate: true, key });
    },
    [editor, guard, queue, services],
  );

  useEffect(() => {
    const onVisibility = () => document.visibilityState === "hidden" && snapshot("visibility-hidden");
    const onPageHide = () => snapshot("pagehide");
    const onBeforeUnload = () => snapshot("beforeunload");
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
      window.removeEventListener("beforeunload", onBeforeUnload);
    };
  }, [snapshot]);

  useEffect(() => {
    registerFlush?.((reason) => {
      services.step("flush", { reason });
      return queue.flushNow();
    });
    return () => registerFlush?.(null);
  }, [registerFlush, queue, services]);

  useEffect(
    () => () => {
      snapshot("unmount");
      const pending = queue.pending;
      if (pending) live.current.onUnsaved?.(pending.payload);
      queue.close();
      stages.close();
    },
    [], // eslint-disable-line react-hooks/exhaustive-deps -- on unmount only
  );

  // Focusing a segment: found within a few frames, scrolled to the centre and highlighted a moment.
  useEffect(() => {
    if (!focusSegment) return;
    stages.showAll();
    let frames = 0;
    let raf = 0;
    let timer: unknown = null;
    const find = () => {
      const el = root.current?.querySelector<HTMLElement>(`[data-segment-index="${focusSegment.index}"]`);
      if (!el) {
        if (++frames < kFocusFrames) raf = requestAnimationFrame(find);
        return;
      }
      el.scrollIntoView({ behavior: "smooth", block: "center" });
      root.current?.querySelectorAll(".transcript-segment-focused").forEach((e) => e.classList.remove("transcript-segment-focused"));
      el.classList.add("transcript-segment-focused");
      timer = services.timers.setTimeout(() => el.classList.remove("transcript-segment-focused"), kHighlightMs);
    };
    find();
    return () => {
      cancelAnimationFrame(raf);
      if (timer !== null) services.timers.clearTimeout(timer);
    };
  }, [focusSegment, services, stages]);

  if (!stored.segments.length && !stored.combinedTranscript.trim() && !restored && !localEdits)
    return <p className="transcript-empty">{busy ? "Transcript will show here when the meeting ends." : "Transcript will appear here after recording."}</p>;

  return (
    // Focus is followed on this wrapper: the editor's own blur handler skips a blur that comes
    // while it sets its selection, and a flush on leaving must not be missed.
    <div
      ref={root}
      className="transcript-editor"
      onFocus={() => (focused.current = true)}
      onBlur={(e) => {
        if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
        focused.current = false;
        setBlurs((n) => n + 1);
        services.step("flush", { reason: "blur" });
        void queue.flushNow().catch(() => {});
      }}
    >
      <TranscriptStagesContext.Provider value={stages}>
        <Plate editor={editor} readOnly={!editable} onValueChange={handleValueChange}>
          <PlateContent className="transcript-editor-content" aria-label="Transcript" renderElement={renderTranscriptElement} renderChunk={renderStagedChunk} />
        </Plate>
      </TranscriptStagesContext.Provider>
      {commit && localEdits ? (
        <p className="transcript-save-status" role="status" data-save-state={saveState}>
          {kStatusTexts[saveState]}
        </p>
      ) : null}
    </div>
  );
}
