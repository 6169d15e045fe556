// Blocks under a closed toggle are hidden. The kit hides them through a derived value per block
// and rebuilds its toggle index from every block on every change, which a long note feels on every
// key; here one look per change finds whether the note has a toggle at all, one pass finds the
// hidden blocks when it has, and only a block whose visibility moved draws again.

import { useEffect, useSyncExternalStore, type CSSProperties } from "react";
import type { TElement } from "platejs";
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

/** A toggle: its line of text after the button that opens and closes it. */
function ToggleElement(props: PlateElementProps) {
  const { open, buttonProps } = useToggleButton(useToggleButtonState(props.element.id as string));
  return (
    <PlateElement {...props} as="div" className="note-toggle">
      <button type="button" contentEditable={false} className="note-toggle-button" aria-label={open ? "Close toggle" : "Open toggle"} aria-expanded={open} {...buttonProps}>
        {open ? "▾" : "▸"}
      </button>
      {props.children}
    </PlateElement>
  );
}

/** The kit's toggle, hiding the blocks under a closed one and keeping its index as above. */
export const NoteTogglePlugin = TogglePlugin.withComponent(ToggleElement).extend({ render: { aboveNodes: () => ToggleVisibility }, useHooks: () => {} });

/** Keeps the hidden blocks current: on each change of the note, and when a toggle opens or closes. */
export const ToggleVisibilityPlugin = createPlatePlugin({
  key: "toggle-visibility",
  handlers: {
    onChange: ({ editor }) => hiddenBlocks(editor).update(editor),
  },
  useHooks: ({ editor }) => {
    const openIds = usePluginOption(TogglePlugin, "openIds");
    useEffect(() => hiddenBlocks(editor).update(editor, openIds), [editor, openIds]);
  },
});
