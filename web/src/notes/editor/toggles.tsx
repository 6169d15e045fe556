// Blocks under a closed toggle are hidden. The kit hides them through a derived value per block
// that every change of the note recomputes, which a long note feels on every key; here one pass
// per change finds the hidden blocks, and only a block whose visibility moved draws again.

import { useEffect, useSyncExternalStore, type CSSProperties } from "react";
import type { TElement } from "platejs";
import { createPlatePlugin, PlateElement, usePluginOption, type PlateEditor, type PlateElementProps } from "platejs/react";
import { findElementIdsHiddenInToggle, TogglePlugin, useToggleButton, useToggleButtonState } from "@platejs/toggle/react";

class HiddenBlocks {
  private hidden = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(editor: PlateEditor) {
    this.update(editor);
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  isHidden = (id: unknown) => typeof id === "string" && this.hidden.has(id);

  update(editor: PlateEditor, openIds: Set<string> = editor.getOption(TogglePlugin, "openIds") ?? new Set()): void {
    const blocks = editor.children as TElement[];
    // Nothing to hide and nothing that could hide: the common note costs one look at its blocks.
    if (this.hidden.size === 0 && !blocks.some((b) => b.type === "toggle")) return;
    const next = new Set(findElementIdsHiddenInToggle(openIds, blocks as Parameters<typeof findElementIdsHiddenInToggle>[1]) as string[]);
    if (next.size === this.hidden.size && [...next].every((id) => this.hidden.has(id))) return;
    this.hidden = next;
    for (const l of this.listeners) l();
  }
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

/** The kit's toggle, hiding the blocks under a closed one as above. */
export const NoteTogglePlugin = TogglePlugin.withComponent(ToggleElement).extend({ render: { aboveNodes: () => ToggleVisibility } });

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
