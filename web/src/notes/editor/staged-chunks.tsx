// A long note opens a screenful first: the editor holds the whole value from the start (search,
// export and saves see all of it), but drawing every block of a long note before the first paint
// takes seconds. The editor's lowest chunks of blocks are drawn in the order they mount: the first
// few at once, the rest one chunk per idle slice in a transition, so keys typed meanwhile go first.

import { createContext, startTransition, useContext, useLayoutEffect, useState, type CSSProperties, type ReactNode } from "react";
import { flushSync } from "react-dom";
import type { PlateEditor } from "platejs/react";
import { idleSlice } from "./idle";

/** Blocks per lowest chunk: one idle slice's drawing. */
export const kChunkSize = 20;
/** Chunks drawn before the first paint: more blocks than a screen holds. */
export const kFirstChunks = 3;

type Show = () => void;
type Schedule = (run: () => void) => () => void;

export class ChunkStager {
  private queue: Show[] = [];
  private shownAtOnce = 0;
  private cancel: (() => void) | null = null;
  // The chunk whose transition is on its way, until it is drawn.
  private drawing: Show | null = null;
  private stopped = false;
  private opening = true;

  constructor(
    private readonly firstChunks = kFirstChunks,
    private readonly schedule: Schedule = idleSlice,
  ) {}

  /** Whether the note's first draw is still on: only the chunks it mounts wait their turn, a chunk
   * an edit makes later is drawn at once. */
  get staging(): boolean {
    return this.opening;
  }

  /** The first draw is on the page. */
  opened(): void {
    this.opening = false;
  }

  /** A chunk not drawn yet, in mount order; answers what the chunk calls once it is drawn or gone. */
  enlist(show: Show): () => void {
    if (this.shownAtOnce < this.firstChunks) {
      this.shownAtOnce++;
      show();
      return () => {};
    }
    this.queue.push(show);
    this.pump();
    return () => {
      this.queue = this.queue.filter((s) => s !== show);
      // The next chunk waits for the next idle slice.
      if (this.drawing !== show) return;
      this.drawing = null;
      this.pump();
    };
  }

  /** Everything drawn now, before the caller goes on: the caret or a search is going further. */
  revealAll(): void {
    this.cancel?.();
    this.cancel = null;
    this.shownAtOnce = this.firstChunks;
    // The chunk in a transition as well: a transition is not drawn by a synchronous render.
    const rest = [...(this.drawing ? [this.drawing] : []), ...this.queue.splice(0)];
    if (rest.length) flushSync(() => rest.forEach((show) => show()));
  }

  stop(): void {
    this.stopped = true;
    this.cancel?.();
    this.cancel = null;
  }

  private pump(): void {
    if (this.stopped || this.drawing || this.cancel || this.queue.length === 0) return;
    this.cancel = this.schedule(() => {
      this.cancel = null;
      const show = this.queue.shift();
      if (!show) return;
      this.drawing = show;
      startTransition(show);
    });
  }
}

export const ChunkStagerContext = createContext<ChunkStager | null>(null);

/** Whether every block the selection touches is drawn; a block never drawn has no DOM node. */
export function selectionDrawn(editor: PlateEditor): boolean {
  const sel = editor.selection;
  if (!sel) return true;
  return [sel.anchor.path[0], sel.focus.path[0]].every((i) => {
    const block = editor.children[i];
    return !block || !!editor.api.toDOMNode(block);
  });
}

const kVisible: CSSProperties = { contentVisibility: "auto" };
// The blocks' room while they wait, near enough that the scroll bar does not jump.
const kPending: CSSProperties = { height: `${kChunkSize * 1.75}em` };

interface ChunkProps {
  attributes: { "data-slate-chunk": true };
  children: ReactNode;
  lowest: boolean;
}

function StagedChunk({ attributes, children }: Omit<ChunkProps, "lowest">) {
  const stager = useContext(ChunkStagerContext);
  const [shown, setShown] = useState(() => !stager?.staging);
  // Its clean-up runs when the chunk is drawn or gone.
  useLayoutEffect(() => {
    if (!shown && stager) return stager.enlist(() => setShown(true));
  }, [shown, stager]);
  if (!shown) return <div {...attributes} data-note-pending="" contentEditable={false} style={kPending} onMouseDown={() => stager?.revealAll()} />;
  return (
    <div {...attributes} style={kVisible}>
      {children}
    </div>
  );
}

/** The editor's chunk renderer: the lowest chunks are staged, the ones above them only group. */
export function renderStagedChunk({ attributes, children, lowest }: ChunkProps): React.JSX.Element {
  if (!lowest) return <>{children}</>;
  return <StagedChunk attributes={attributes}>{children}</StagedChunk>;
}
