// Search within a note: matches found case-insensitively within text leaves and across the
// leaves of text-only blocks, highlighted through decorations, the current one scrolled to.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PlateLeaf, createPlatePlugin, type PlateEditor, type PlateLeafProps } from "platejs/react";
import type { NodeEntry, Path, TElement, TRange, TText } from "platejs";

const kSettleMs = 150;
const kMeasureFrames = 10;

export interface SearchMatch {
  ranges: TRange[];
}

const isText = (n: unknown): n is TText => typeof (n as TText).text === "string";

/** Every match of `query` in the blocks, in document order. */
export function findMatches(children: readonly unknown[], query: string): SearchMatch[] {
  const q = query.toLowerCase();
  if (!q) return [];
  const out: SearchMatch[] = [];
  const walk = (node: TElement, path: Path) => {
    if (node.children.every(isText)) {
      const leaves = node.children as TText[];
      const starts: number[] = [];
      let all = "";
      for (const l of leaves) {
        starts.push(all.length);
        all += l.text;
      }
      const lower = all.toLowerCase();
      for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
        const ranges: TRange[] = [];
        leaves.forEach((l, i) => {
          const from = Math.max(at, starts[i]);
          const to = Math.min(at + q.length, starts[i] + l.text.length);
          if (from < to) ranges.push({ anchor: { path: [...path, i], offset: from - starts[i] }, focus: { path: [...path, i], offset: to - starts[i] } });
        });
        out.push({ ranges });
      }
      return;
    }
    node.children.forEach((c, i) => {
      if (!isText(c)) walk(c as TElement, [...path, i]);
    });
  };
  children.forEach((b, i) => walk(b as TElement, [i]));
  return out;
}

export function counterText(query: string, settling: boolean, count: number, current: number): string {
  if (!query) return "0 of 0";
  if (settling) return "Searching…";
  if (count === 0) return "No results";
  return `${current + 1} of ${count}`;
}

function SearchLeaf(props: PlateLeafProps) {
  const current = !!(props.leaf as { searchCurrent?: boolean }).searchCurrent;
  return <PlateLeaf {...props} as="mark" className={current ? "note-search-hit note-search-current" : "note-search-hit"} attributes={{ ...props.attributes, ...(current ? { "data-search-current": "1" } : {}) } as typeof props.attributes} />;
}

export const SearchHighlightPlugin = createPlatePlugin({ key: "searchHighlight", node: { isLeaf: true, component: SearchLeaf } });

export function useNoteSearch(editor: PlateEditor) {
  const [isOpen, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [settled, setSettled] = useState("");
  const [current, setCurrent] = useState(0);
  const [version, setVersion] = useState(0);
  const [openings, setOpenings] = useState(0);
  const returnFocus = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const t = setTimeout(() => {
      setSettled(query);
      setCurrent(0);
    }, kSettleMs);
    return () => clearTimeout(t);
  }, [query]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the version follows the editor's content
  const matches = useMemo(() => (isOpen ? findMatches(editor.children, settled) : []), [isOpen, settled, editor, version]);
  const index = matches.length ? Math.min(current, matches.length - 1) : 0;
  const byLeaf = useMemo(() => {
    const map = new Map<string, TRange[]>();
    matches.forEach((m, i) =>
      m.ranges.forEach((r) => {
        const key = r.anchor.path.join();
        map.set(key, [...(map.get(key) ?? []), { ...r, searchHighlight: true, searchCurrent: i === index } as TRange]);
      }),
    );
    return map;
  }, [matches, index]);
  const decorate = useCallback(({ entry }: { entry: NodeEntry }) => byLeaf.get(entry[1].join()) ?? [], [byLeaf]);

  // The current match is centred, then measured again until it stops moving.
  useEffect(() => {
    if (!isOpen || !matches.length) return;
    let frames = 0;
    let last = Number.NaN;
    let id = 0;
    const step = () => {
      const el = document.querySelector<HTMLElement>("[data-search-current='1']");
      if (!el) return;
      const top = el.getBoundingClientRect().top;
      if (top === last || frames++ >= kMeasureFrames) return;
      last = top;
      el.scrollIntoView({ block: "center" });
      id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => cancelAnimationFrame(id);
  }, [isOpen, matches, index]);

  return {
    isOpen,
    openings,
    query,
    counter: counterText(query, query !== settled, matches.length, index),
    open: () => {
      if (!isOpen) returnFocus.current = document.activeElement as HTMLElement | null;
      setOpen(true);
      setVersion((v) => v + 1);
      setOpenings((n) => n + 1);
    },
    close: () => {
      setOpen(false);
      setQuery("");
      setSettled("");
      returnFocus.current?.focus();
    },
    setQuery,
    next: () => setCurrent((index + 1) % Math.max(1, matches.length)),
    previous: () => setCurrent((index - 1 + matches.length) % Math.max(1, matches.length)),
    decorate,
  };
}

export type NoteSearch = ReturnType<typeof useNoteSearch>;

export function SearchBar({ search }: { search: NoteSearch }) {
  const field = useRef<HTMLInputElement>(null);
  // Each Ctrl+F selects the field, also when the bar is already open.
  useEffect(() => field.current?.select(), [search.openings]);
  return (
    <div className="note-search" role="search">
      <input
        ref={field}
        aria-label="Search note"
        placeholder="Search note"
        value={search.query}
        onChange={(e) => search.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (e.shiftKey) search.previous();
            else search.next();
          } else if (e.key === "Escape") {
            e.preventDefault();
            search.close();
          }
        }}
      />
      <span className="note-search-count" role="status">
        {search.counter}
      </span>
      <button type="button" aria-label="Previous result" onClick={search.previous}>
        ↑
      </button>
      <button type="button" aria-label="Next result" onClick={search.next}>
        ↓
      </button>
      <button type="button" aria-label="Close search" onClick={search.close}>
        ×
      </button>
    </div>
  );
}
