// The slash menu: opened by "/" at a block start or after a blank, filtered by what follows it,
// and applied to the block that holds it.

import { useEffect, useMemo, useRef, useState } from "react";
import type { PlateEditor } from "platejs/react";
import type { Point } from "platejs";
import { deleteBlock, duplicateBlock, insertBlock, kTurnInto, newBlock, turnInto, type BlockKind } from "./commands";
import { kBackgroundColors, kTextColors, applyColor } from "./palette";
import { kNoteMenuGroup, kNoteMenuItem, panelMaxHeight } from "./block-menu";
import { cn } from "../../ui/cn";
import { KeyCaps } from "../../ui/key-caps";
import { kMenuPanel } from "../../ui/menu-panel";

export interface SlashItem {
  group: string;
  label: string;
  hint?: string;
  keywords?: string[];
  run(editor: PlateEditor): void;
}

const insert = (kind: Parameters<typeof newBlock>[0]) => (editor: PlateEditor) => insertBlock(editor, newBlock(kind));

export function slashItems({ meetingNotes, pickImage }: { meetingNotes: boolean; pickImage: () => void }): SlashItem[] {
  const basic: SlashItem[] = [
    { group: "Basic blocks", label: "Text", keywords: ["paragraph", "plain"], run: insert("p") },
    { group: "Basic blocks", label: "Heading 1", hint: "#", keywords: ["title", "h1"], run: insert("h1") },
    { group: "Basic blocks", label: "Heading 2", hint: "##", keywords: ["subtitle", "h2"], run: insert("h2") },
    { group: "Basic blocks", label: "Heading 3", hint: "###", keywords: ["h3"], run: insert("h3") },
    { group: "Basic blocks", label: "Heading 4", hint: "####", keywords: ["h4"], run: insert("h4") },
    { group: "Basic blocks", label: "Bulleted list", hint: "-", keywords: ["unordered", "ul", "bullet"], run: insert("disc") },
    { group: "Basic blocks", label: "Numbered list", hint: "1.", keywords: ["ordered", "ol"], run: insert("decimal") },
    { group: "Basic blocks", label: "To-do list", hint: "[]", keywords: ["checkbox", "task", "todo"], run: insert("todo") },
    { group: "Basic blocks", label: "Toggle", hint: ">", keywords: ["collapsible", "expand"], run: insert("toggle") },
    { group: "Basic blocks", label: "Code", hint: "```", keywords: ["codeblock", "snippet"], run: insert("code") },
    { group: "Basic blocks", label: "Table", keywords: ["grid", "rows"], run: insert("table") },
    { group: "Basic blocks", label: "Quote", hint: '"', keywords: ["blockquote", "citation"], run: insert("blockquote") },
    { group: "Basic blocks", label: "Callout", keywords: ["note", "info", "highlight"], run: insert("callout") },
  ];
  if (meetingNotes)
    basic.push({ group: "Basic blocks", label: "Meeting notes", keywords: ["meeting", "transcription", "recording", "audio"], run: insert("meetingNotes") });
  return [
    ...basic,
    { group: "Media", label: "Image", keywords: ["picture", "photo", "upload"], run: () => pickImage() },
    ...kTurnInto.map((t) => ({ group: "Turn into", label: t.label, keywords: ["turn", "convert"], run: (e: PlateEditor) => turnInto(e, t.kind as BlockKind) })),
    { group: "Actions", label: "Delete", keywords: ["remove"], run: deleteBlock },
    { group: "Actions", label: "Duplicate", keywords: ["copy"], run: duplicateBlock },
    ...kTextColors.map((c) => ({ group: "Text color", label: c.label, keywords: ["color", "colour"], run: (e: PlateEditor) => applyColor(e, "color", c) })),
    ...kBackgroundColors.map((c) => ({ group: "Background color", label: c.label, keywords: ["color", "colour", "highlight"], run: (e: PlateEditor) => applyColor(e, "backgroundColor", c) })),
  ];
}

export function filterItems(items: SlashItem[], query: string): SlashItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return items;
  return items.filter((i) => i.label.toLowerCase().includes(q) || i.keywords?.some((k) => k.startsWith(q)));
}

export interface SlashState {
  anchor: Point;
  query: string;
}

export function SlashMenu({
  items,
  query,
  position,
  onPick,
  onClose,
  keys,
}: {
  items: SlashItem[];
  query: string;
  position: { left: number; top: number };
  onPick(item: SlashItem): void;
  onClose(): void;
  keys: EventTarget;
}) {
  const shown = useMemo(() => filterItems(items, query), [items, query]);
  const [active, setActive] = useState(0);
  const current = Math.min(active, Math.max(0, shown.length - 1));
  useEffect(() => {
    const onKey = (e: Event) => {
      const key = (e as CustomEvent<string>).detail;
      if (key === "ArrowDown") setActive((current + 1) % Math.max(1, shown.length));
      else if (key === "ArrowUp") setActive((current - 1 + shown.length) % Math.max(1, shown.length));
      else if (key === "Enter" && shown[current]) onPick(shown[current]);
      else if (key === "Escape") onClose();
    };
    keys.addEventListener("key", onKey);
    return () => keys.removeEventListener("key", onKey);
  }, [keys, shown, current, onPick, onClose]);
  const panel = useRef<HTMLDivElement>(null);
  // The keyed item stays in view as the list scrolls.
  useEffect(() => {
    panel.current?.querySelector("[role='option'][aria-selected='true']")?.scrollIntoView({ block: "nearest" });
  }, [current, shown]);
  const groups = [...new Set(shown.map((i) => i.group))];
  return (
    <div
      ref={panel}
      className={cn("note-slash-menu", kMenuPanel, "w-72 overflow-y-auto pb-0")}
      role="listbox"
      aria-label="Slash menu"
      // A long list scrolls, from the keyboard too once the panel has the focus.
      tabIndex={0}
      style={{ position: "fixed", left: position.left, top: position.top, maxHeight: panelMaxHeight(position.top) }}
      onMouseDown={(e) => e.preventDefault()}
    >
      {shown.length === 0 ? <div className="note-slash-empty px-2 py-1.5 text-body text-fg-muted">No results</div> : null}
      {groups.map((g) => (
        <div key={g} role="group" aria-label={g}>
          <div className={cn("note-slash-group", kNoteMenuGroup)}>{g}</div>
          {shown
            .filter((i) => i.group === g)
            .map((i) => (
              <div key={`${g}:${i.label}`} role="option" aria-selected={shown[current] === i} className={cn("note-slash-item", kNoteMenuItem)} onClick={() => onPick(i)}>
                <span className="min-w-0 flex-1 truncate">{i.label}</span>
                {i.hint ? <span className="note-slash-hint font-mono text-caption text-fg-faint">{i.hint}</span> : null}
              </div>
            ))}
        </div>
      ))}
      {/* Stays in view at the panel's foot while the list scrolls. */}
      <div className="note-slash-footer sticky bottom-0 -mx-1 mt-1 flex items-center justify-between border-t border-line bg-surface-overlay px-3 py-1.5 text-caption text-fg-muted" onClick={onClose}>
        <span>Close menu</span>
        <KeyCaps keys={["esc"]} />
      </div>
    </div>
  );
}
