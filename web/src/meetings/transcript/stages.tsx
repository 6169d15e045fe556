// A long transcript is shown in stages: the editor's chunks that open it (its first segments)
// render at once, the others follow a chunk or two a frame, pausing while the user types, so that
// the editor opens at once and keys typed meanwhile are not held up. Until its turn a chunk holds
// its place with an estimated height. Chunks the editor makes later, by an edit, render at once;
// a new stored transcript put into the editor is shown in stages again.

import { createContext, memo, useContext, useEffect, useState, type ReactElement } from "react";
import { flushSync } from "react-dom";
import type { PlateChunkProps } from "platejs/react";

/** The segments shown at once: more than a window's height of them. */
export const kOpeningSegments = 40;
/** The work of one frame while later chunks are shown: a key typed meanwhile waits no longer. */
const kSliceMs = 12;
const kChunksPerFrame = 2;
/** While the user types, the chunks still to show wait: the keys go first. */
const kTypingPauseMs = 300;
const kSegmentHeightPx = 52;

interface Waiting {
  first: number;
  show(): void;
}

export interface Frames {
  /** Runs a function before the next frame is painted. */
  request(fn: () => void): unknown;
  cancel(handle: unknown): void;
}

const windowFrames: Frames = {
  request: (fn) => requestAnimationFrame(fn),
  cancel: (h) => cancelAnimationFrame(h as number),
};

export class TranscriptStages {
  private opening = true;
  private painted = false;
  private waiting: Waiting[] = [];
  private frame: unknown = null;
  private closed = false;
  private typedAt = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly now: () => number,
    private readonly frames: Frames = windowFrames,
  ) {}

  /** Whether a chunk that first renders now, its first segment at `first`, is shown at once. */
  showsAtOnce(first: number): boolean {
    return !this.opening || first < kOpeningSegments;
  }

  /** A chunk has mounted: the render that opened the content is over, and every chunk of it has had its say. */
  opened(): void {
    this.opening = false;
  }

  /** The chunk's turn; answers the way to give it up (the chunk went away). */
  wait(first: number, show: () => void): () => void {
    const entry = { first, show };
    const at = this.waiting.findIndex((w) => w.first > first);
    this.waiting.splice(at < 0 ? this.waiting.length : at, 0, entry);
    this.schedule();
    return () => {
      this.waiting = this.waiting.filter((w) => w !== entry);
    };
  }

  /** The editor is given a whole new content: its chunks are shown in stages again, and the old ones, on their way out, are not drawn. */
  restart(): void {
    this.opening = true;
    this.painted = false;
    this.waiting = [];
  }

  /** The user typed: the next chunk waits until a pause. */
  typed(): void {
    this.typedAt = this.now();
  }

  /** Every chunk shown with the next render, as before something is looked for in the whole transcript. */
  showAll(): void {
    for (const w of this.waiting.splice(0)) w.show();
  }

  close(): void {
    this.closed = true;
    this.waiting = [];
    if (this.frame !== null) this.frames.cancel(this.frame);
  }

  private schedule(): void {
    if (this.frame !== null || this.closed || !this.waiting.length) return;
    this.frame = this.frames.request(() => {
      this.frame = null;
      // The frame that paints the opening draws nothing more.
      if (!this.painted) this.painted = true;
      else if (this.now() >= this.typedAt + kTypingPauseMs) this.slice();
      this.schedule();
    });
  }

  // A chunk or two a frame, each rendered on its own, within the slice's time.
  private slice(): void {
    const start = this.now();
    for (let n = 0; n < kChunksPerFrame && this.now() - start < kSliceMs; ++n) {
      const w = this.waiting.shift();
      if (!w) return;
      flushSync(w.show);
    }
  }
}

export const TranscriptStagesContext = createContext<TranscriptStages | null>(null);

interface ChunkContent {
  props?: {
    root?: { modifiedChunks?: Set<unknown> };
    ancestor?: { children?: Array<{ type?: string; index?: number }> };
    renderElement?: unknown;
  };
}

// The segments of the chunk, as the editor hands them to it.
function chunkSegments(children: unknown): { first: number; count: number } {
  const leaves = (children as ChunkContent | null)?.props?.ancestor?.children ?? [];
  const first = leaves[0]?.type === "leaf" && typeof leaves[0].index === "number" ? leaves[0].index : 0;
  return { first, count: leaves.length };
}

// A chunk is drawn again only when the editor would draw its content again: an edit elsewhere
// leaves the other chunks of a long transcript alone.
function sameContent(a: unknown, b: unknown): boolean {
  const p = (a as ChunkContent | null)?.props;
  const q = (b as ChunkContent | null)?.props;
  return !!p && !!q && p.root === q.root && p.ancestor === q.ancestor && p.renderElement === q.renderElement && !q.root?.modifiedChunks?.has(q.ancestor);
}

const StagedChunk = memo(function StagedChunk({ attributes, children, lowest }: PlateChunkProps) {
  const stages = useContext(TranscriptStagesContext);
  const [{ first, count }] = useState(() => chunkSegments(children));
  const [shown, setShown] = useState(() => !lowest || !stages || stages.showsAtOnce(first));
  useEffect(() => {
    stages?.opened();
    if (shown || !stages) return;
    return stages.wait(first, () => setShown(true));
  }, [shown, stages, first]);
  if (!lowest) return children as ReactElement;
  // Drawn only near the window: the browser lays out and paints no chunk far from it.
  return (
    <div {...attributes} className="transcript-chunk" style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${Math.max(1, count) * kSegmentHeightPx}px` }}>
      {shown ? children : null}
    </div>
  );
}, (a, b) => a.lowest === b.lowest && sameContent(a.children, b.children));

export const renderStagedChunk = (props: PlateChunkProps) => <StagedChunk {...props} />;
