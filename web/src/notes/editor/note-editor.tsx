// The note editor: the plugin set on the editor kit, the title, the menus, media upload, search
// within the note, outside values brought in and what it tells its page on each change.

import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { Plate, PlateContent, usePlateEditor, type PlateEditor } from "platejs/react";
import type { TElement, Value } from "platejs";
import { NoteEditorContext } from "./context";
import { buildNotePlugins, type NotePluginOptions } from "./plugins";
import { slashItems, SlashMenu, type SlashItem, type SlashState } from "./slash-menu";
import { FloatingToolbar, selectionRect } from "./toolbar";
import { BlockMenu, blockMenuKind, type BlockMenuTarget } from "./block-menu";
import { SearchBar, useNoteSearch } from "./search";
import { removeUpload, retryUpload, uploadFiles, UploadTracker, type UploadServices } from "./upload";
import { deepEqual, planPatch } from "./patch";
import { liveSelection, startOf } from "./commands";
import { kTextStyleFonts, type TextStyle } from "./note-page-state";
import { cleanNoteValue, describeValue, normalizeNoteValue, type NoteValue } from "./value";
import { OncePerFrame } from "./once-per-frame";
import { ChunkStager, ChunkStagerContext, kChunkSize, renderStagedChunk, selectionDrawn } from "./staged-chunks";
import { idleSlice } from "./idle";
import { withoutCaretWalk } from "./caret-walk";
import "./note-editor.css";

export type { TextStyle } from "./note-page-state";

export interface NoteEditorStorage {
  meetingNotes?: { flushSave?: () => NoteValue };
}

export interface NoteEditorApi {
  getValue(): NoteValue;
  insertNodes(nodes: TElement | TElement[], options?: { at?: number; mergeHistory?: boolean }): void;
  /** Opens the search bar, or selects its field when it is open: Ctrl+F from outside the note. */
  openSearch(): void;
  storage: NoteEditorStorage;
}

export interface NoteEditorProps {
  content: unknown;
  editable?: boolean;
  autofocus?: boolean;
  noteId?: string;
  workspaceId?: string;
  onChange?: (change: { text: string; title: string; value: NoteValue }) => void;
  onEditorReady?: (api: NoteEditorApi) => void;
  placeholder?: string;
  enableTitleNode?: boolean;
  fullWidth?: boolean;
  smallText?: boolean;
  showToc?: boolean;
  textStyle?: TextStyle;
  showBubbleMenu?: boolean;
  showSlashMenu?: boolean;
  isViewOnly?: boolean;
  services: UploadServices;
  meetingBlock?: NotePluginOptions["meetingBlock"];
}

class Latest<T> {
  constructor(private value: T) {}
  get(): T {
    return this.value;
  }
  set(value: T): void {
    this.value = value;
  }
}

function nearestScroller(el: HTMLElement | null): HTMLElement | null {
  for (let e = el?.parentElement ?? null; e; e = e.parentElement) {
    const { overflowY } = getComputedStyle(e);
    if ((overflowY === "auto" || overflowY === "scroll") && e.scrollHeight > e.clientHeight) return e;
  }
  return document.scrollingElement as HTMLElement | null;
}

export function NoteEditor({
  content,
  editable = true,
  autofocus = false,
  noteId,
  workspaceId,
  onChange,
  onEditorReady,
  placeholder = "Start typing...",
  enableTitleNode = true,
  fullWidth = false,
  smallText = false,
  showToc = false,
  textStyle = "default",
  showBubbleMenu = true,
  showSlashMenu = true,
  isViewOnly = false,
  services,
  meetingBlock,
}: NoteEditorProps) {
  const normalize = useCallback((v: unknown) => normalizeNoteValue(v, { titleNode: enableTitleNode }), [enableTitleNode]);
  // The editor lives for one note: its first content is read once.
  const [initial] = useState(() => normalize(content));
  // What the paste rules read when files arrive: the page's current services and ids.
  const [live] = useState(() => new Latest({ services, ids: { noteId, workspaceId } }));
  useEffect(() => live.set({ services, ids: { noteId, workspaceId } }));
  const [tracker] = useState(() => new UploadTracker());
  const uploadContext = useCallback(() => ({ ...live.get(), tracker }), [live, tracker]);
  const plugins = useMemo(
    () =>
      buildNotePlugins({
        enableTitleNode,
        meetingBlock,
        onFiles: (e, files, at) => void uploadFiles(e, files, uploadContext(), { at }),
      }),
    [enableTitleNode, meetingBlock, uploadContext],
  );
  // No navigation highlight: the note never navigates to a target, and it would have every block
  // and text of a long note look at every change.
  const editor = usePlateEditor({ plugins, value: initial as Value, navigationFeedback: false, chunking: { chunkSize: kChunkSize } });
  const [stager] = useState(() => new ChunkStager());
  useEffect(() => {
    stager.opened();
    return () => stager.stop();
  }, [stager]);
  const state = useRef({ broughtIn: initial, reported: cleanNoteValue(initial), localChanges: false, focused: false, ignore: null as unknown });
  const storage = useRef<NoteEditorStorage>({}).current;
  const root = useRef<HTMLDivElement>(null);
  // Each commit of a key would otherwise walk every block's nodes (see caret-walk.ts).
  const unwalked = useRef<{ element: HTMLElement; undo: () => void } | null>(null);
  useLayoutEffect(() => {
    const element = root.current?.querySelector<HTMLElement>("[data-slate-editor='true']") ?? null;
    if (unwalked.current?.element === element) return;
    unwalked.current?.undo();
    unwalked.current = element ? { element, undo: withoutCaretWalk(element) } : null;
  });
  useEffect(() => () => unwalked.current?.undo(), []);
  const [slash, setSlash] = useState<SlashState | null>(null);
  const slashKeys = useMemo(() => new EventTarget(), []);
  const search = useNoteSearch(editor);
  // Every block is drawn first, so that a match in a chunk not yet staged can be scrolled to.
  const openSearch = useRef(() => {});
  useLayoutEffect(() => {
    openSearch.current = () => {
      stager.revealAll();
      search.open();
    };
  });
  const [blockMenu, setBlockMenu] = useState<BlockMenuTarget | null>(null);
  const closeBlockMenu = useCallback(() => setBlockMenu(null), []);
  const uploads = useMemo(
    () => ({ tracker, retry: (id: string) => void retryUpload(editor, id, uploadContext()), remove: (id: string) => removeUpload(editor, id, tracker) }),
    [editor, tracker, uploadContext],
  );

  useEffect(() => {
    onEditorReady?.({
      getValue: () => cleanNoteValue(normalize(editor.children)),
      insertNodes: (nodes, { at, mergeHistory } = {}) => {
        const run = () => editor.tf.insertNodes(nodes, { at: [at ?? editor.children.length] });
        if (mergeHistory) editor.tf.withMerging(run);
        else run();
      },
      openSearch: () => openSearch.current(),
      storage,
    });
    if (autofocus && editable) {
      editor.tf.select(startOf(editor, [0]));
      editor.tf.focus();
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, when the editor is made

  // Told at most once per frame: each report reads every block of the note.
  const report = useCallback(
    (value: Value) => {
      const s = state.current;
      if (value === s.ignore) return;
      const clean = cleanNoteValue(normalize(value));
      if (deepEqual(clean, s.reported)) return;
      s.reported = clean;
      if (editable) s.localChanges = true;
      onChange?.({ ...describeValue(clean), value: clean });
    },
    [editable, normalize, onChange],
  );
  // The editor's blocks are its own objects (they carry its ids), new to every per-block cache the
  // reports read: read once while the page is idle after opening, the first key of a long note does
  // not wait on all of them.
  useEffect(
    () =>
      idleSlice(() => {
        const s = state.current;
        const clean = cleanNoteValue(normalize(editor.children));
        describeValue(clean);
        if (deepEqual(clean, s.reported)) s.reported = clean;
      }),
    [], // eslint-disable-line react-hooks/exhaustive-deps -- once, when the editor is made
  );
  const [latestReport] = useState(() => new Latest<(value: Value) => void>(() => {}));
  useLayoutEffect(() => latestReport.set(report));
  const [reports] = useState(() => new OncePerFrame<Value>((value) => latestReport.get()(value)));
  const handleValueChange = useCallback(({ value }: { value: Value }) => reports.request(value), [reports]);
  // The editor gone, the window hidden or closing: what is pending is told now.
  useEffect(() => {
    const flush = () => reports.flush();
    const onHidden = () => document.visibilityState === "hidden" && flush();
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", onHidden);
      flush();
    };
  }, [reports]);

  // An outside value: kept out while the user is editing, patched into a read-only editor.
  useEffect(() => {
    reports.flush();
    const s = state.current;
    const next = normalize(content);
    const mustDrop = s.localChanges && !editable && isViewOnly;
    if (deepEqual(next, s.broughtIn) && !mustDrop) return;
    if (deepEqual(cleanNoteValue(editor.children as NoteValue), cleanNoteValue(next))) {
      s.broughtIn = next;
      s.localChanges = false;
      return;
    }
    if (editable && (s.localChanges || s.focused)) return;
    if (!editable && s.localChanges && !isViewOnly) return;
    if (editable) editor.tf.setValue(next as Value);
    else {
      const scroller = nearestScroller(root.current);
      const top = scroller?.scrollTop ?? 0;
      // Compared with the value last brought in, block for block what the editor shows: the
      // editor's own blocks carry ids and other marks of its own that no outside value has.
      const plan = planPatch(s.broughtIn, next, { replaceAll: s.localChanges || editor.children.length !== s.broughtIn.length });
      if (plan.kind === "all") editor.tf.setValue(next as Value);
      else
        editor.tf.withoutNormalizing(() => {
          for (const e of plan.edits) {
            if (e.op === "remove") editor.tf.removeNodes({ at: [e.at] });
            else if (e.op === "insert") editor.tf.insertNodes(e.node, { at: [e.at] });
            else editor.tf.replaceNodes(e.node, { at: [e.at] });
          }
        });
      if (scroller) requestAnimationFrame(() => (scroller.scrollTop = top));
    }
    s.ignore = editor.children;
    s.broughtIn = next;
    s.localChanges = false;
  }, [content, editable, isViewOnly, editor, normalize, reports]);

  // The slash menu follows the text typed after its "/" and closes when the caret leaves it.
  const handleSelectionChange = useCallback(() => {
    // The caret or a selection gone where the first draw has not reached yet (the note's end, all
    // of it): the rest is drawn before the editor places the page's selection.
    if (!selectionDrawn(editor)) stager.revealAll();
    if (!slash) return;
    const sel = editor.selection;
    const a = slash.anchor;
    if (!sel || sel.anchor.path.join() !== a.path.join() || sel.anchor.offset <= a.offset) return setSlash(null);
    const text = editor.api.string({ anchor: a, focus: sel.anchor });
    if (!text.startsWith("/") || /\s\s/.test(text)) return setSlash(null);
    setSlash({ anchor: a, query: text.slice(1) });
  }, [editor, slash, stager]);

  const fileInputId = useId();
  const pickImage = useCallback(() => document.getElementById(fileInputId)?.click(), [fileInputId]);
  const items = useMemo(() => slashItems({ meetingNotes: !!meetingBlock && !isViewOnly, pickImage }), [meetingBlock, isViewOnly, pickImage]);
  const closeSlash = useCallback(() => setSlash(null), []);
  const pick = useCallback(
    (item: SlashItem) => {
      const sel = editor.selection;
      if (slash && sel) editor.tf.delete({ at: { anchor: slash.anchor, focus: sel.anchor } });
      setSlash(null);
      item.run(editor);
      editor.tf.focus();
    },
    [editor, slash],
  );

  const onKeyDown = useCallback(
    (event: React.KeyboardEvent) => {
      const mod = event.ctrlKey || event.metaKey;
      if (mod && !event.shiftKey && event.key.toLowerCase() === "f") {
        event.preventDefault();
        openSearch.current();
        return;
      }
      if (mod && event.key === "Enter") {
        event.preventDefault();
        const at = editor.selection?.anchor.path[0];
        if (at === undefined || (at === 0 && event.shiftKey)) return;
        const target = event.shiftKey ? at : at + 1;
        editor.tf.insertNodes({ type: "p", children: [{ text: "" }] }, { at: [target], select: true });
        return;
      }
      if (slash && ["ArrowDown", "ArrowUp", "Enter", "Escape"].includes(event.key)) {
        event.preventDefault();
        slashKeys.dispatchEvent(new CustomEvent("key", { detail: event.key }));
        return;
      }
      if (event.key === "/" && showSlashMenu && editable && liveSelection(editor) && editor.selection && editor.api.isCollapsed()) {
        const point = editor.selection.anchor;
        const block = editor.children[point.path[0]] as TElement;
        const inner = editor.api.block();
        if (block.type === "title" || block.type === "code_block" || inner?.[0].type === "code_line") return;
        const before = editor.api.string({ anchor: startOf(editor, [point.path[0]]), focus: point });
        if (before === "" || /\s$/.test(before)) setSlash({ anchor: point, query: "" });
      }
    },
    [editor, editable, showSlashMenu, slash, slashKeys],
  );

  // A right click on a text or media block opens its menu; the title and other blocks keep the
  // browser's own.
  const onContextMenu = useCallback(
    (event: React.MouseEvent) => {
      if (!editable) return;
      let el = (event.target as Element).closest("[data-slate-node='element']");
      for (let up = el?.parentElement?.closest("[data-slate-node='element']"); up; up = up.parentElement?.closest("[data-slate-node='element']")) el = up;
      const node = el ? editor.api.toSlateNode(el) : undefined;
      const path = node ? editor.api.findPath(node) : undefined;
      if (!path || !blockMenuKind(editor.children[path[0]] as TElement)) return;
      event.preventDefault();
      setBlockMenu({ index: path[0], left: event.clientX, top: event.clientY });
    },
    [editor, editable],
  );
  const openBlockMenuAtSelection = useCallback(
    (at: { left: number; top: number }) => {
      const index = editor.selection ? startOf(editor, editor.selection).path[0] : undefined;
      if (index !== undefined && blockMenuKind(editor.children[index] as TElement)) setBlockMenu({ index, ...at });
    },
    [editor],
  );

  const slashPosition = (): { left: number; top: number } => {
    const r = selectionRect();
    return { left: r?.left ?? 0, top: (r?.bottom ?? 0) + 4 };
  };

  // The same value while nothing in it changes: every block reads it, and a new one draws them all.
  const context = useMemo(() => ({ isViewOnly, editable, noteId, workspaceId, placeholder, uploads }), [isViewOnly, editable, noteId, workspaceId, placeholder, uploads]);
  const style: CSSProperties = { fontFamily: kTextStyleFonts[textStyle], fontSize: smallText ? "14px" : undefined };
  return (
    <NoteEditorContext.Provider value={context}>
      <div
        ref={root}
        className={fullWidth ? "note-editor note-editor-full" : "note-editor note-editor-column"}
        data-text-style={textStyle}
        data-small-text={smallText ? "1" : undefined}
        style={style}
        onDragOver={(e) => editable && e.dataTransfer.types.includes("Files") && e.preventDefault()}
        onDrop={(e) => {
          if (!editable || e.dataTransfer.files.length === 0) return;
          e.preventDefault();
          // Files dropped on the note land at its drop line; elsewhere beside it, at its end.
          if (editor.api.toDOMNode(editor)?.contains(e.target as Node)) return;
          void uploadFiles(editor, [...e.dataTransfer.files], uploadContext(), { at: editor.children.length });
        }}
      >
        <Plate editor={editor} readOnly={!editable} onValueChange={handleValueChange} onChange={handleSelectionChange} decorate={search.decorate}>
          {search.isOpen ? <SearchBar search={search} /> : null}
          {showToc ? <NoteToc editor={editor} stager={stager} /> : null}
          <ChunkStagerContext.Provider value={stager}>
            <PlateContent
            className="note-editor-content"
            aria-label="Note"
            onKeyDown={onKeyDown}
            onContextMenu={onContextMenu}
            onFocus={() => (state.current.focused = true)}
            onBlur={() => (state.current.focused = false)}
              renderChunk={renderStagedChunk}
            />
          </ChunkStagerContext.Provider>
          {showBubbleMenu && editable ? <FloatingToolbar hidden={!!blockMenu} onMore={openBlockMenuAtSelection} /> : null}
          {blockMenu && editable ? <BlockMenu key={`${blockMenu.index}:${blockMenu.left}:${blockMenu.top}`} editor={editor} target={blockMenu} onClose={closeBlockMenu} /> : null}
          {slash ? <SlashMenu items={items} query={slash.query} position={slashPosition()} onPick={pick} onClose={closeSlash} keys={slashKeys} /> : null}
        </Plate>
        <input
          id={fileInputId}
          type="file"
          accept="image/*"
          multiple
          hidden
          aria-label="Upload image"
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = "";
            void uploadFiles(editor, files, uploadContext(), { asImages: true });
          }}
        />
      </div>
    </NoteEditorContext.Provider>
  );
}

const kMaxTocEntries = 20;

/** The headings of the note at the top right; a click scrolls to one. */
function NoteToc({ editor, stager }: { editor: PlateEditor; stager: ChunkStager }) {
  const headings = (editor.children as TElement[])
    .map((b, i) => ({ b, i }))
    .filter(({ b }) => /^h[1-4]$/.test(b.type))
    .slice(0, kMaxTocEntries);
  return (
    <nav className="note-toc" aria-label="Table of contents">
      {headings.map(({ b, i }) => (
        <button
          key={i}
          type="button"
          style={{ paddingLeft: (Number(b.type[1]) - 1) * 12 }}
          onClick={() => {
            stager.revealAll();
            editor.api.toDOMNode(b)?.scrollIntoView({ block: "start", behavior: "smooth" });
          }}
        >
          {editor.api.string([i])}
        </button>
      ))}
    </nav>
  );
}

export default NoteEditor;
