// Blocks under a closed toggle are hidden. The kit hides them through a derived value per block
// and rebuilds its toggle index from every block on every change, which a long note feels on every
// key; here one look per change finds whether the note has a toggle at all, one pass finds the
// hidden blocks when it has, and only a block whose visibility moved draws again.

import { useEffect, useSyncExternalStore, type CSSProperties } from "react";
import { PointApi, RangeApi, type Point, type TElement, type TRange } from "platejs";
import { createPlatePlugin, PlateElement, usePluginOption, type PlateEditor, type PlateElementProps } from "platejs/react";
import { buildToggleIndex, TogglePlugin, useToggleButton, useToggleButtonState } from "@platejs/toggle/react";

type ToggleIndex = ReturnType<typeof buildToggleIndex>;

class HiddenBlocks {
  private hidden = new Set<string>();
  private indexed = false;
  private readonly listeners = new Set<() => void>();

  // Made while a block draws, which may set no option: the index waits for the mount's update.
  constructor(editor: PlateEditor) {
    const blocks = editor.children as TElement[];
    if (blocks.some((b) => b.type === "toggle")) this.hidden = hiddenIn(blocks, buildToggleIndex(blocks as Parameters<typeof buildToggleIndex>[0]), editor.getOption(TogglePlugin, "openIds") ?? new Set());
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  isHidden = (id: unknown) => typeof id === "string" && this.hidden.has(id);

  // The kit's toggle index (the toggles each block lies under, which its key handling reads) is
  // kept here too, in the same pass: the kit rebuilds it over every block on every change.
  update(editor: PlateEditor, openIds: Set<string> = editor.getOption(TogglePlugin, "openIds") ?? new Set()): void {
    const blocks = editor.children as TElement[];
    // Nothing to hide and nothing that could hide: the common note costs one look at its blocks.
    const toggles = blocks.some((b) => b.type === "toggle");
    if (!toggles && !this.indexed && this.hidden.size === 0) return;
    let next = new Set<string>();
    if (toggles) {
      const index = buildToggleIndex(blocks as Parameters<typeof buildToggleIndex>[0]);
      editor.setOption(TogglePlugin, "toggleIndex", index);
      next = hiddenIn(blocks, index, openIds);
    } else editor.setOption(TogglePlugin, "toggleIndex", new Map() as ToggleIndex);
    this.indexed = toggles;
    if (next.size === this.hidden.size && [...next].every((id) => this.hidden.has(id))) return;
    this.hidden = next;
    for (const l of this.listeners) l();
  }
}

function hiddenIn(blocks: TElement[], index: ToggleIndex, openIds: Set<string>): Set<string> {
  const hidden = new Set<string>();
  for (const b of blocks) if ((index.get(b.id as string) ?? []).some((toggle) => !openIds.has(toggle))) hidden.add(b.id as string);
  return hidden;
}

const stores = new WeakMap<PlateEditor, HiddenBlocks>();
function hiddenBlocks(editor: PlateEditor): HiddenBlocks {
  let store = stores.get(editor);
  if (!store) stores.set(editor, (store = new HiddenBlocks(editor)));
  return store;
}

const kHidden: CSSProperties = { height: 0, margin: 0, overflow: "hidden", visibility: "hidden" };

function ToggleVisibility({ children, editor, element }: PlateElementProps) {
  const store = hiddenBlocks(editor);
  const hidden = useSyncExternalStore(store.subscribe, () => store.isHidden(element.id));
  return hidden ? <div style={kHidden}>{children}</div> : children;
}

// Chromium puts the caret at a line's first text, editable or not, on Home or a move to the line's
// start (WebKitGTK keeps it in the editable text); in the button's glyph the editor sees no caret
// and the keys after it do nothing. Text the user cannot select holds no caret, so the line's start
// is the start of its own text.
const kButton: CSSProperties = { userSelect: "none", WebkitUserSelect: "none" };

/** A toggle: its line of text after the button that opens and closes it. */
function ToggleElement(props: PlateElementProps) {
  const { open, buttonProps } = useToggleButton(useToggleButtonState(props.element.id as string));
  return (
    <PlateElement {...props} as="div" className="note-toggle">
      <button type="button" contentEditable={false} style={kButton} className="note-toggle-button" aria-label={open ? "Close toggle" : "Open toggle"} aria-expanded={open} {...buttonProps}>
        {open ? "▾" : "▸"}
      </button>
      {props.children}
    </PlateElement>
  );
}

/** The kit's toggle, hiding the blocks under a closed one and keeping its index as above. */
export const NoteTogglePlugin = TogglePlugin.withComponent(ToggleElement).extend({ render: { aboveNodes: () => ToggleVisibility }, useHooks: () => {} });

// The closed toggle that hides each top-level block: the outermost closed one it lies under, which
// is on screen. Read from the blocks as they are now, as a delete may run amid other changes.
function hidersOf(editor: PlateEditor): Array<number | undefined> {
  const blocks = editor.children as TElement[];
  const index = buildToggleIndex(blocks as Parameters<typeof buildToggleIndex>[0]);
  const openIds = editor.getOption(TogglePlugin, "openIds") ?? new Set<string>();
  const at = new Map(blocks.map((b, i) => [b.id as string, i]));
  return blocks.map((b) => {
    const hider = (index.get(b.id as string) ?? []).find((toggle) => !openIds.has(toggle));
    return hider === undefined ? undefined : at.get(hider);
  });
}

type DeleteOptions = { at?: unknown; unit?: "character" | "word" | "line" | "block"; reverse?: boolean; distance?: number } & Record<string, unknown>;

// A delete across blocks removes every block between its ends, and the editor steps over hidden
// blocks when it finds where a key's delete ends: Backspace after a closed toggle would take the
// toggle's content with it. A hidden block goes only with its toggle's whole line, which the user
// sees selected; otherwise it stays in place under its toggle and the visible ends join as ever.
// Returns false when the delete is the editor's own to do.
function deleteKeepingHidden(editor: PlateEditor, options: DeleteOptions, remove: (options: DeleteOptions) => void): boolean {
  const selection = editor.selection;
  const at = options.at ?? selection;
  if (!at) return false;
  let range: TRange;
  let key = false;
  if (PointApi.isPoint(at) || (RangeApi.isRange(at) && RangeApi.isCollapsed(at))) {
    // Where the editor's own delete of a unit would end, past the hidden blocks.
    const point = PointApi.isPoint(at) ? at : (at as TRange).anchor;
    // Only a unit's delete from a block's edge leaves the block.
    if (!(options.reverse ? editor.api.isStart(point, [point.path[0]]) : editor.api.isEnd(point, [point.path[0]]))) return false;
    const move = { unit: options.unit ?? "character", distance: options.distance ?? 1 };
    const other = options.reverse ? (editor.api.before(point, move) ?? editor.api.start([])) : (editor.api.after(point, move) ?? editor.api.end([]));
    if (!other) return false;
    key = true;
    range = options.reverse ? { anchor: other, focus: point } : { anchor: point, focus: other };
  } else if (RangeApi.isRange(at)) range = at;
  else return false;
  const [start, end] = RangeApi.edges(range);
  const [s, e] = [start.path[0], end.path[0]];
  const blocks = editor.children as TElement[];
  if (s === e || !blocks.some((b) => b.type === "toggle")) return false;
  const hiders = hidersOf(editor);
  const startShown = hiders[s] === undefined;
  // Blocks the delete must keep: hidden ones whose toggle's line is not wholly in it. They lie
  // right after their toggle, so they are one run from the start's block on, up to `last`.
  const wholeLine = (toggle: number) => toggle > s || (toggle === s && editor.api.isStart(start, [s]));
  const keeps = (i: number) => hiders[i] !== undefined && !wholeLine(hiders[i]);
  let last = startShown ? s : s - 1;
  while (last + 1 < blocks.length && keeps(last + 1)) last++;
  // A selection that ends in a closed toggle's line leaves the rest of it a toggle, with what it
  // hides, unless it joins a closed toggle that hides them as well: joined to another kind of
  // block they would come into view. A key at the toggle's edge joins it as ever.
  const startClosed = blocks[s].type === "toggle" && hiders[s + 1] === s;
  const endApart = !key && startShown && last < e && hiders[e] === undefined && hiders[e + 1] === e && !startClosed;
  if (last === s && startShown && !endApart) return false;
  if (!startShown && last >= e) return true;
  const refs = [startShown ? start : editor.api.start([last + 1]), startShown ? editor.api.end([s]) : undefined, editor.api.start([e]), last >= e ? editor.api.end([s]) : end].map((p) => p && editor.api.pointRef(p));
  editor.tf.withoutNormalizing(() => {
    // What lies between the kept blocks and the end's block goes; the end's block then comes up
    // to the start's, so the two join as adjacent blocks do and the kept ones follow them.
    if (startShown) for (let i = e - 1; i > last; i--) editor.tf.removeNodes({ at: [i] });
    if (last < e && startShown && !endApart && last !== s) editor.tf.moveNodes({ at: [last + 1], to: [s + 1] });
    const [from, startEnd, endStart, to] = refs.map((r) => r?.unref() ?? undefined);
    const cut = (a?: Point, b?: Point) => a && b && !PointApi.equals(a, b) && remove({ ...options, at: { anchor: a, focus: b } });
    if (endApart) {
      cut(endStart, to);
      if (startShown) cut(from, startEnd);
    } else cut(from, to);
    if (options.at == null && from) editor.tf.select(from);
  });
  return true;
}

/** Keeps the hidden blocks current: on each change of the note, and when a toggle opens or closes. */
export const ToggleVisibilityPlugin = createPlatePlugin({
  key: "toggle-visibility",
  handlers: {
    onChange: ({ editor }) => hiddenBlocks(editor).update(editor),
    // The browser's own delete at a block's edge reaches across blocks it does not show: next to a
    // hidden block the editor's delete runs instead, which keeps it.
    onKeyDown: ({ editor, event }) => {
      const backward = event.key === "Backspace";
      if ((!backward && event.key !== "Delete") || event.metaKey || event.nativeEvent.isComposing || !editor.selection || !editor.api.isCollapsed()) return;
      const point = editor.selection.anchor;
      const index = point.path[0];
      const next = backward ? index - 1 : index + 1;
      const neighbour = (editor.children as TElement[])[next];
      if (!neighbour || !(backward ? editor.api.isStart(point, [index]) : editor.api.isEnd(point, [index]))) return;
      if (!hiddenBlocks(editor).isHidden(neighbour.id)) return;
      event.preventDefault();
      const unit = event.ctrlKey || event.altKey ? "word" : "character";
      if (backward) editor.tf.deleteBackward(unit);
      else editor.tf.deleteForward(unit);
      return true;
    },
  },
  useHooks: ({ editor }) => {
    const openIds = usePluginOption(TogglePlugin, "openIds");
    useEffect(() => hiddenBlocks(editor).update(editor, openIds), [editor, openIds]);
  },
}).overrideEditor(({ editor, tf: { delete: remove } }) => ({
  transforms: {
    delete(options) {
      if (!deleteKeepingHidden(editor, (options ?? {}) as DeleteOptions, remove as (options: DeleteOptions) => void)) remove(options);
    },
  },
}));
