// Drag handles. One handle follows the pointer to the block under it (never the title) and drags
// that block to another place in the note, with a line where it will land; files dragged in from
// elsewhere land at the line too. One handle and one drop target serve the whole note: a handle
// and a drop target per block made a long note slow to open.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { DndProvider, useDrag, useDrop } from "react-dnd";
import { HTML5Backend, NativeTypes } from "react-dnd-html5-backend";
import type { TElement } from "platejs";
import { createPlatePlugin, useEditorRef, type PlateEditor } from "platejs/react";
import { GripVertical } from "lucide-react";

const kBlock = "note-block";
const kGutter = 28;

type DragItem = { id: unknown };
type FileItem = { files: File[] };

/** A top-level block under the point: its index and where it is drawn. */
interface BlockAt {
  index: number;
  rect: DOMRect;
}

/** Where a dragged block or file goes: before the block at `at` (`at` past the last: at the end). */
interface Landing {
  at: number;
  y: number;
}

const dragging = new WeakSet<PlateEditor>();

function blockAt(editor: PlateEditor, y: number): BlockAt | null {
  const editable = editor.api.toDOMNode(editor);
  if (!editable) return null;
  const box = editable.getBoundingClientRect();
  if (y < box.top || y > box.bottom) return null;
  const x = box.left + parseFloat(getComputedStyle(editable).paddingLeft || "0") + 2;
  let el = document.elementFromPoint(x, y);
  let outer: Element | null = null;
  for (; el && el !== editable; el = el.parentElement) if (el.matches("[data-slate-node='element']")) outer = el;
  if (!el || !outer) return null;
  const node = editor.api.toSlateNode(outer);
  const path = node ? editor.api.findPath(node) : undefined;
  return path && path.length === 1 ? { index: path[0], rect: outer.getBoundingClientRect() } : null;
}

/** Where a drop at height `y` lands: between blocks, after the title at the earliest. */
function landingAt(editor: PlateEditor, y: number): Landing | null {
  const block = blockAt(editor, y);
  if (!block) return null;
  const isTitle = block.index === 0 && (editor.children[0] as TElement | undefined)?.type === "title";
  const below = y >= block.rect.top + block.rect.height / 2;
  if (isTitle && !below) return null;
  return below ? { at: block.index + 1, y: block.rect.bottom } : { at: block.index, y: block.rect.top };
}

function DragLayer({ onFiles }: { onFiles?: (editor: PlateEditor, files: File[], at?: number) => void }) {
  const editor = useEditorRef();
  const [hover, setHover] = useState<BlockAt | null>(null);
  const [landing, setLanding] = useState<Landing | null>(null);
  // The pointer's height at the last drag event: inside a drop target's hover the drag monitor
  // still answers the offset of the hover before, so a line would lag one move behind the pointer
  // and stay where it was when the pointer stops.
  const pointerY = useRef<number | null>(null);
  useEffect(() => {
    const over = (e: DragEvent) => void (pointerY.current = e.clientY);
    document.addEventListener("dragover", over, true);
    document.addEventListener("drop", over, true);
    return () => {
      document.removeEventListener("dragover", over, true);
      document.removeEventListener("drop", over, true);
    };
  }, []);

  // The handle follows the pointer over the note and its gutter.
  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (dragging.has(editor)) return;
      const editable = editor.api.toDOMNode(editor);
      const box = editable?.getBoundingClientRect();
      const inside = !!box && e.clientX >= box.left - kGutter && e.clientX <= box.right;
      const block = inside ? blockAt(editor, e.clientY) : null;
      const next = block && !(block.index === 0 && (editor.children[0] as TElement | undefined)?.type === "title") ? block : null;
      setHover((h) => (h?.index === next?.index && h?.rect.top === next?.rect.top ? h : next));
    };
    const away = () => setHover(null);
    document.addEventListener("mousemove", move);
    window.addEventListener("scroll", away, true);
    return () => {
      document.removeEventListener("mousemove", move);
      window.removeEventListener("scroll", away, true);
    };
  }, [editor]);

  const [, drag, preview] = useDrag<DragItem>(
    () => ({
      type: kBlock,
      item: () => {
        dragging.add(editor);
        return { id: hover ? (editor.children[hover.index] as TElement | undefined)?.id : undefined };
      },
      end: () => {
        dragging.delete(editor);
        setLanding(null);
      },
    }),
    [editor, hover],
  );

  const [, drop] = useDrop<DragItem | FileItem>(
    () => ({
      accept: [kBlock, NativeTypes.FILE],
      hover: (item, monitor) => {
        const y = pointerY.current ?? monitor.getClientOffset()?.y;
        let next = y === undefined ? null : landingAt(editor, y);
        // A block dropped next to itself stays where it is: no line.
        const from = "id" in item ? editor.children.findIndex((b) => (b as TElement).id === item.id) : -1;
        if (next && from >= 0 && (next.at === from || next.at === from + 1)) next = null;
        setLanding((l) => (l?.at === next?.at && l?.y === next?.y ? l : next));
      },
      drop: (item, monitor) => {
        const y = pointerY.current ?? monitor.getClientOffset()?.y;
        const target = y === undefined ? null : landingAt(editor, y);
        setLanding(null);
        if ("files" in item) return void onFiles?.(editor, [...item.files], target?.at);
        const from = editor.children.findIndex((b) => (b as TElement).id === item.id);
        if (!target || from < 0 || target.at === from || target.at === from + 1) return;
        editor.tf.moveNodes({ at: [from], to: [target.at > from ? target.at - 1 : target.at] });
      },
    }),
    [editor, onFiles],
  );

  useEffect(() => {
    const editable = editor.api.toDOMNode(editor);
    if (editable) drop(editable);
  });
  useEffect(() => {
    const block = hover ? editor.api.toDOMNode(editor.children[hover.index]) : null;
    if (block) preview(block);
  }, [editor, hover, preview]);

  const editable = editor.api.toDOMNode(editor);
  const left = editable ? editable.getBoundingClientRect().left + parseFloat(getComputedStyle(editable).paddingLeft || "0") : 0;
  return (
    <>
      {hover ? (
        <button
          ref={(el) => {
            drag(el);
          }}
          type="button"
          className="note-drag-handle"
          aria-label="Drag to move"
          contentEditable={false}
          style={{ position: "fixed", left: left - kGutter + 4, top: hover.rect.top }}
        >
          <GripVertical aria-hidden size={16} />
        </button>
      ) : null}
      {landing && editable ? (
        <div className="note-drop-line" style={{ position: "fixed", left, width: editable.getBoundingClientRect().right - left, top: landing.y - 1 }} />
      ) : null}
    </>
  );
}

/** Drag handles, the drop line and file drops for the note editor. */
export function dragPlugin(onFiles?: (editor: PlateEditor, files: File[], at?: number) => void) {
  return createPlatePlugin({
    key: "note-drag",
    render: {
      aboveSlate: ({ children }: { children: ReactNode }) => <DndProvider backend={HTML5Backend}>{children}</DndProvider>,
      afterEditable: () => <DragLayer onFiles={onFiles} />,
    },
  });
}
