// Drag handles: every top-level block but the title carries a handle at its left that drags it to
// another place in the note, with a line where it will land. The title is no drop target, so
// nothing lands before it; it only draws the line of a block dropped right after it.

import { useRef } from "react";
import { DndPlugin, useDraggable, useDropLine } from "@platejs/dnd";
import type { PlateElementProps, RenderNodeWrapper } from "platejs/react";

export const BlockDraggable: RenderNodeWrapper = ({ element, path }) => {
  if (path.length !== 1) return undefined;
  if (element.type === "title")
    return function TitleDropLine({ children, editor }: PlateElementProps) {
      // Over the title itself nothing would land: no line.
      const clear = () => {
        if (editor.getOption(DndPlugin, "dropTarget")?.id) editor.setOption(DndPlugin, "dropTarget", { id: null, line: "" });
      };
      return (
        <div className="note-drag-body" onDragOver={clear}>
          {children}
          <DropLine />
        </div>
      );
    };
  return function DraggableBlock(props: PlateElementProps) {
    return <Draggable {...props} />;
  };
};

function Draggable({ children, element }: PlateElementProps) {
  const nodeRef = useRef<HTMLDivElement>(null);
  // The block itself is what the pointer carries.
  const { isDragging, handleRef } = useDraggable({ element, nodeRef, preview: { ref: nodeRef } });
  return (
    <div className="note-draggable" data-dragging={isDragging ? "1" : undefined}>
      <div className="note-drag-gutter" contentEditable={false}>
        <button type="button" className="note-drag-handle" aria-label="Drag to move" ref={handleRef}>
          ⠿
        </button>
      </div>
      <div ref={nodeRef} className="note-drag-body">
        {children}
        <DropLine />
      </div>
    </div>
  );
}

function DropLine() {
  const { dropLine } = useDropLine();
  if (dropLine !== "top" && dropLine !== "bottom") return null;
  return <div className="note-drop-line" contentEditable={false} data-drop-line={dropLine} />;
}
