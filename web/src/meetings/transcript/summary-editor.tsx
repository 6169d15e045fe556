// The meeting summary editor: the note editor's plugins (no drag and drop, meeting block or
// title) with its bubble menu, "[n]" citations drawn as pills that jump into the transcript, and
// the summary saved 2000 ms after the last change, on blur and on unmount.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { createPlatePlugin, Plate, PlateContent, PlateLeaf, usePlateEditor, type PlateLeafProps } from "platejs/react";
import type { NodeEntry, TRange, Value } from "platejs";
import { buildNotePlugins } from "../../notes/editor/plugins";
import { NoteEditorContext } from "../../notes/editor/context";
import { FloatingToolbar } from "../../notes/editor/toolbar";
import { citationLabel, summaryNodes, summarySourceKey, type Citation, type SummarySource } from "./summary";
import type { Timers } from "./save-queue";

export const kSummarySaveDelayMs = 2000;
export const kSummarySaveTimeoutMs = 20_000;

export interface SummaryEditorServices {
  timers: Timers;
  warn(message: string): void;
  log(message: string, detail?: unknown): void;
}

export interface SummaryEditorProps {
  source: SummarySource;
  citations: readonly Citation[];
  onCitation(c: Citation): void;
  commit?: (summaryContent: string) => Promise<void>;
  readOnly?: boolean;
  registerSnapshot?: (snapshot: (() => string | null) | null) => void;
  services: SummaryEditorServices;
}

const CitationContext = createContext<{ citations: readonly Citation[]; onCitation(c: Citation): void }>({ citations: [], onCitation: () => {} });

function CitationLeaf(props: PlateLeafProps) {
  const { citations, onCitation } = useContext(CitationContext);
  const n = (props.leaf as { citationNumber?: number }).citationNumber ?? 0;
  const c = citations.find((x) => x.id === String(n)) ?? { id: String(n), segmentIndex: n - 1, text: `Referenced segment ${n}`, timestamp: null };
  const act = () => onCitation(c);
  return (
    <PlateLeaf {...props}>
      {props.children}
      <span
        className="summary-citation"
        role="button"
        tabIndex={0}
        contentEditable={false}
        aria-label={citationLabel(c)}
        title={c.text}
        onMouseDown={(e) => e.preventDefault()}
        onClick={act}
        onKeyDown={(e) => {
          if (e.key !== "Enter" && e.key !== " ") return;
          e.preventDefault();
          act();
        }}
      >
        {c.timestamp ?? `[${c.id}]`}
      </span>
    </PlateLeaf>
  );
}

const CitationPlugin = createPlatePlugin({ key: "citation", node: { isLeaf: true, component: CitationLeaf } });

function decorateCitations({ entry }: { entry: NodeEntry }): TRange[] {
  const [node, path] = entry as [{ text?: unknown }, number[]];
  if (typeof node.text !== "string") return [];
  return [...node.text.matchAll(/\[(\d+)\]/g)]
    .filter((m) => Number(m[1]) > 0)
    .map((m) => ({ anchor: { path, offset: m.index }, focus: { path, offset: m.index + m[0].length }, citation: true, citationNumber: Number(m[1]) }) as TRange);
}

// One save at a time; a failed or timed-out text waits for the next edit, blur or unmount.
class SummarySaver {
  saved: string;
  private queued: string | null = null;
  private running = false;
  private current: Pick<SummaryEditorProps, "commit" | "services">;
  constructor(initial: string, current: Pick<SummaryEditorProps, "commit" | "services">) {
    this.saved = initial;
    this.current = current;
  }
  /** The editor's latest commit function and services. */
  bind(current: Pick<SummaryEditorProps, "commit" | "services">): void {
    this.current = current;
  }
  /** A new source shown: its text counts as saved. */
  loaded(text: string): void {
    this.saved = text;
  }
  save(text: string, onSaved: (text: string) => void): void {
    if (text === this.saved && !this.running) return;
    this.queued = text;
    void this.run(onSaved);
  }
  private async run(onSaved: (text: string) => void): Promise<void> {
    const { commit, services } = this.current;
    if (this.running || this.queued === null || !commit) return;
    const text = this.queued;
    this.queued = null;
    this.running = true;
    let timer: unknown = null;
    try {
      await Promise.race([
        commit(text),
        new Promise<never>((_r, reject) => (timer = services.timers.setTimeout(() => reject(new Error("Summary save timed out")), kSummarySaveTimeoutMs))),
      ]);
      this.saved = text;
      onSaved(text);
    } catch (e) {
      if (e instanceof Error && e.message === "Summary save timed out") {
        services.log("[meeting-summary] save timed out", { timeoutMs: kSummarySaveTimeoutMs });
        services.warn("Saving summary is taking longer than expected.");
      }
      if (this.queued === null) this.queued = text;
      this.running = false;
      return;
    } finally {
      if (timer !== null) services.timers.clearTimeout(timer);
    }
    this.running = false;
    if (this.queued !== null && this.queued !== this.saved) void this.run(onSaved);
    else this.queued = null;
  }
}

export function SummaryEditor({ source, citations, onCitation, commit, readOnly = false, registerSnapshot, services }: SummaryEditorProps) {
  const plugins = useMemo(() => [...buildNotePlugins({ enableDnd: false, enableMeetingNotesBlock: false, enableTitleNode: false }), CitationPlugin], []);
  const [initial] = useState(() => summaryNodes(source));
  const editor = usePlateEditor({ plugins, value: initial as Value });
  const [saver] = useState(() => new SummarySaver(JSON.stringify(initial), { commit, services }));
  useEffect(() => saver.bind({ commit, services }));
  const state = useRef({ dirty: false, edits: 0, loadedKey: summarySourceKey(source), timer: null as unknown, ignore: null as unknown });
  const editable = !readOnly && !!commit;

  const saveNow = useCallback(() => {
    const s = state.current;
    if (s.timer !== null) services.timers.clearTimeout(s.timer);
    s.timer = null;
    if (!s.dirty || !commit) return;
    const edits = s.edits;
    saver.save(JSON.stringify(editor.children), () => {
      if (state.current.edits === edits) state.current.dirty = false;
    });
  }, [editor, saver, services, commit]);

  const onValueChange = useCallback(
    ({ value }: { value: Value }) => {
      const s = state.current;
      if (value === s.ignore || !editable) return;
      s.dirty = true;
      ++s.edits;
      if (s.timer !== null) services.timers.clearTimeout(s.timer);
      s.timer = services.timers.setTimeout(saveNow, kSummarySaveDelayMs);
    },
    [editable, saveNow, services],
  );

  // A new source replaces the content unless the user has unsaved edits.
  useEffect(() => {
    const s = state.current;
    const key = summarySourceKey(source);
    if (key === s.loadedKey) return;
    if (s.dirty && !readOnly) return;
    s.loadedKey = key;
    const nodes = summaryNodes(source);
    const text = JSON.stringify(nodes);
    if (text === saver.saved) return;
    editor.tf.setValue(nodes as Value);
    s.ignore = editor.children;
    saver.loaded(text);
  }, [source, readOnly, editor, saver]);

  useEffect(() => {
    registerSnapshot?.(() => (editor.api.string([]).trim() ? JSON.stringify(editor.children) : null));
    return () => registerSnapshot?.(null);
  }, [registerSnapshot, editor]);
  useEffect(() => () => saveNow(), [saveNow]);

  return (
    <NoteEditorContext.Provider value={{ isViewOnly: readOnly, editable, placeholder: "Write or generate meeting notes..." }}>
      <CitationContext.Provider value={{ citations, onCitation }}>
      <div className="summary-editor note-editor">
        <Plate editor={editor} readOnly={!editable} onValueChange={onValueChange} decorate={decorateCitations}>
          <PlateContent className="note-editor-content" aria-label="Summary" onBlur={saveNow} />
          {editable ? <FloatingToolbar /> : null}
        </Plate>
      </div>
      </CitationContext.Provider>
    </NoteEditorContext.Provider>
  );
}
