// The note editor's rule that keeps a recording meeting block in the note: neither Backspace nor
// Delete next to it nor a removal that takes it along does anything until the recording stops,
// since the recording would otherwise go on with no block to land in.

import { createPlatePlugin, type PlateEditor } from "platejs/react";
import type { At, Path, TElement } from "platejs";
import { meetingRecordingStore } from "../meeting-store";
import { isGuardedBlock, kMeetingBlockType, type MeetingBlockNode } from "./block-rules";

function isGuarded(node: unknown): boolean {
  const el = node as (TElement & MeetingBlockNode) | undefined;
  return !!el && el.type === kMeetingBlockType && isGuardedBlock(el, meetingRecordingStore.getState().activeSessionId);
}

/** Whether a guarded block is at `at`, within it or above it. */
function touchesGuarded(editor: PlateEditor, at: At): boolean {
  for (const [node] of editor.api.nodes({ at, match: (n) => isGuarded(n) })) if (node) return true;
  return false;
}

const topBlock = (editor: PlateEditor, path: Path): unknown => editor.children[path[0]];

export const MeetingDeletionGuardPlugin = createPlatePlugin({
  key: "meeting-deletion-guard",
  priority: 900,
  handlers: {
    onKeyDown: ({ editor, event }) => {
      if (event.key !== "Backspace" && event.key !== "Delete") return;
      const selection = editor.selection;
      if (!selection) return;
      const stop = () => {
        event.preventDefault();
        return true;
      };
      if (editor.api.isExpanded()) return touchesGuarded(editor, selection) ? stop() : undefined;
      const point = selection.anchor;
      const index = point.path[0];
      if (event.key === "Backspace" && editor.api.isStart(point, [index]) && index > 0 && isGuarded(topBlock(editor, [index - 1]))) return stop();
      if (event.key === "Delete" && editor.api.isEnd(point, [index]) && isGuarded(topBlock(editor, [index + 1]))) return stop();
      if (isGuarded(topBlock(editor, [index]))) return stop();
    },
  },
}).overrideEditor(({ editor, tf: { removeNodes } }) => ({
  transforms: {
    removeNodes(options) {
      const at = options?.at ?? editor.selection;
      if (at && touchesGuarded(editor, at)) return;
      removeNodes(options);
    },
  },
}));
