// The note editor's plugin set: the kit's blocks and marks, the title node and its guard, the
// typing rules and the shortcuts.

import type React from "react";
import { createPlatePlugin, ParagraphPlugin, type PlateEditor, type PlateElementProps } from "platejs/react";
import type { TElement, TText } from "platejs";
import {
  BlockquotePlugin,
  BoldPlugin,
  CodePlugin,
  H1Plugin,
  H2Plugin,
  H3Plugin,
  H4Plugin,
  HorizontalRulePlugin,
  ItalicPlugin,
  StrikethroughPlugin,
  SubscriptPlugin,
  SuperscriptPlugin,
  UnderlinePlugin,
} from "@platejs/basic-nodes/react";
import { FontBackgroundColorPlugin, FontColorPlugin, FontFamilyPlugin, FontSizePlugin } from "@platejs/basic-styles/react";
import { CalloutPlugin } from "@platejs/callout/react";
import { CodeBlockPlugin, CodeLinePlugin, CodeSyntaxPlugin } from "@platejs/code-block/react";
import { DatePlugin } from "@platejs/date/react";
import { IndentPlugin } from "@platejs/indent/react";
import { ColumnItemPlugin, ColumnPlugin } from "@platejs/layout/react";
import { LinkPlugin } from "@platejs/link/react";
import { ListPlugin } from "@platejs/list/react";
import { EquationPlugin, InlineEquationPlugin } from "@platejs/math/react";
import { AudioPlugin, FilePlugin, ImagePlugin, MediaEmbedPlugin, VideoPlugin } from "@platejs/media/react";
import { TablePlugin, TableRowPlugin, TableCellPlugin, TableCellHeaderPlugin } from "@platejs/table/react";
import { TocPlugin } from "@platejs/toc/react";
import { common, createLowlight } from "lowlight";
import { readPaste } from "../markdown/paste";
import { blocksToMarkdown } from "../markdown/write";
import { kUploadPlaceholderTypes } from "./value";
import { blockStartRule, markRule } from "./typing-rules";
import { textReplacementsPlugin } from "./text-replacements";
import { headingElement, ImageElement, InlineEquationElement, LinkElement, ParagraphElement, TitleElement, UploadPlaceholderElement } from "./blocks";
import { endOf, liveSelection, newBlock, startOf } from "./commands";
import { SearchHighlightPlugin } from "./search";
import { dragPlugin } from "./drag";
import { NoteTogglePlugin, ToggleVisibilityPlugin } from "./toggles";
import { MeetingDeletionGuardPlugin } from "../../meetings/block/deletion-guard";

export interface NotePluginOptions {
  enableDnd?: boolean;
  enableMeetingNotesBlock?: boolean;
  enableTitleNode?: boolean;
  placeholder?: string;
  showBubbleMenu?: boolean;
  showSlashMenu?: boolean;
  /** The meeting block's view; the meeting notes feature provides it. */
  meetingBlock?: (props: PlateElementProps) => React.ReactNode;
  /** Files pasted or dropped into the editor, and the block index a drop puts them at. */
  onFiles?: (editor: PlateEditor, files: File[], at?: number) => void;
}

const kTitleSources = ["p", "h1", "h2", "h3", "h4"];
const kListProps = ["indent", "listStyleType", "listStart", "listRestart", "listRestartPolite", "checked"];
const kNoRulesIn = ["title", "code_block", "code_line"];
const kStyledBlocks = ["p", "h1", "h2", "h3", "h4", "blockquote", "callout", "toggle", "td", "th"];

function isTitleAt(editor: PlateEditor, index: number | undefined) {
  return index === 0 && (editor.children[0] as TElement | undefined)?.type === "title";
}

const TitlePlugin = createPlatePlugin({ key: "title", node: { isElement: true, type: "title", component: TitleElement } });

// Keeps the title the first block and the only one, at every normalisation, and gives the title
// its own keys.
const TitleGuardPlugin = createPlatePlugin({
  key: "title-guard",
  priority: 1000,
  handlers: {
    onKeyDown: ({ editor, event }) => {
      if (!["Enter", "Backspace", "Delete", "a", "A"].includes(event.key)) return;
      const selection = liveSelection(editor);
      if (!selection) return;
      const [start, end] = [startOf(editor, selection), endOf(editor, selection)];
      const inTitle = isTitleAt(editor, start.path[0]);
      const spansTitle = inTitle && end.path[0] > 0;
      const mod = event.ctrlKey || event.metaKey;
      const stop = () => {
        event.preventDefault();
        return true;
      };
      if (event.key === "Enter" && inTitle && !spansTitle) {
        if (event.shiftKey) return stop();
        event.preventDefault();
        editor.tf.withoutNormalizing(() => {
          if (editor.api.isExpanded()) editor.tf.delete();
          editor.tf.insertNodes({ type: "p", children: [{ text: "" }] }, { at: [1] });
          editor.tf.select(startOf(editor, [1]));
        });
        return true;
      }
      if (event.key === "Backspace") {
        if (spansTitle) return stop();
        if (editor.api.isCollapsed() && (start.path[0] === 0 || start.path[0] === 1) && editor.api.isStart(start, [start.path[0]]) && isTitleAt(editor, 0))
          return stop();
      }
      if (event.key === "Delete" && inTitle && editor.api.isCollapsed() && editor.api.isEnd(start, [0])) return stop();
      if (mod && !event.altKey && event.key.toLowerCase() === "a" && isTitleAt(editor, 0)) {
        event.preventDefault();
        if (inTitle) editor.tf.select({ anchor: startOf(editor, [0]), focus: endOf(editor, [0]) });
        else if (editor.children.length > 1) editor.tf.select({ anchor: startOf(editor, [1]), focus: endOf(editor, [editor.children.length - 1]) });
        return true;
      }
    },
  },
}).overrideEditor(({ editor, tf: { normalizeNode } }) => ({
  transforms: {
    normalizeNode(entry, options) {
      if (entry[1].length === 0 && fixTitle(editor)) return;
      normalizeNode(entry, options);
    },
  },
}));

// One step towards the title rules; normalisation runs again after each.
function fixTitle(editor: PlateEditor): boolean {
  const blocks = editor.children as TElement[];
  const later = blocks.findIndex((b, i) => i > 0 && b.type === "title");
  if (later > 0) {
    editor.tf.setNodes({ type: "p" }, { at: [later] });
    return true;
  }
  const first = blocks[0];
  if (!first) {
    editor.tf.insertNodes([{ type: "title", children: [{ text: "" }] }, { type: "p", children: [{ text: "" }] }], { at: [0] });
    return true;
  }
  if (first.type !== "title") {
    if (kTitleSources.includes(first.type)) {
      editor.tf.unsetNodes(kListProps, { at: [0] });
      editor.tf.setNodes({ type: "title" }, { at: [0] });
    } else editor.tf.insertNodes({ type: "title", children: [{ text: "" }] }, { at: [0] });
    return true;
  }
  if (blocks.length === 1) {
    editor.tf.insertNodes({ type: "p", children: [{ text: "" }] }, { at: [1] });
    return true;
  }
  return false;
}

// The keys that move or extend the caret. The browser would move the page's selection and the
// editor read it some time later; a render in between writes the editor's older selection back
// over the page's and the key is lost (seen on a loaded machine: Home after two quick Ups left the
// caret where the Ups had put it). Here the page's selection is moved the browser's own way and
// read into the editor at once, so the two never differ when the editor draws. A collapsed caret's
// Left and Right are the editor's own moves, made from its selection.
type CaretMove = { direction: "left" | "right" | "backward" | "forward"; granularity: string };
function caretMove(event: KeyboardEvent): CaretMove | undefined {
  if (event.metaKey || event.altKey) return undefined;
  switch (event.key) {
    case "ArrowLeft":
    case "ArrowRight":
      if (!event.shiftKey) return undefined;
      return { direction: event.key === "ArrowLeft" ? "left" : "right", granularity: event.ctrlKey ? "word" : "character" };
    case "ArrowUp":
    case "ArrowDown":
      if (event.ctrlKey) return undefined;
      return { direction: event.key === "ArrowUp" ? "backward" : "forward", granularity: "line" };
    case "Home":
    case "End":
      return { direction: event.key === "Home" ? "backward" : "forward", granularity: event.ctrlKey ? "documentboundary" : "lineboundary" };
  }
  return undefined;
}

const CaretKeysPlugin = createPlatePlugin({
  key: "caret-keys",
  handlers: {
    onKeyDown: ({ editor, event }) => {
      if (event.defaultPrevented || event.nativeEvent.isComposing) return;
      const move = caretMove(event.nativeEvent);
      const dom = window.getSelection();
      if (!move || !dom || dom.rangeCount === 0 || typeof dom.modify !== "function") return;
      event.preventDefault();
      dom.modify(event.shiftKey ? "extend" : "move", move.direction, move.granularity);
      const range = editor.api.toSlateRange(dom, { exactMatch: false, suppressThrow: true });
      if (range) editor.tf.select(range);
      // The browser's own move brings the caret into view; this one must too.
      const focus = dom.focusNode;
      (focus instanceof Element ? focus : focus?.parentElement)?.scrollIntoView({ block: "nearest", inline: "nearest" });
      return true;
    },
  },
});

/** Whether the caret is where no typing rule applies: outside the blocks, in the title or in code. */
function inRuleFreeBlock(editor: PlateEditor): boolean {
  const index = editor.selection?.anchor.path[0];
  const block = index === undefined ? undefined : (editor.children[index] as TElement | undefined);
  const inner = editor.api.block();
  return !block || kNoRulesIn.includes(block.type) || (!!inner && kNoRulesIn.includes(inner[0].type));
}

/** Text replacements stay out of code text as well. */
const replacementsApply = (editor: PlateEditor) => !inRuleFreeBlock(editor) && !editor.api.marks()?.code;

// The typing rules of a block's start and of delimited marks, outside the title and code.
const TypingRulesPlugin = createPlatePlugin({ key: "typing-rules" }).overrideEditor(({ editor, tf: { insertText } }) => ({
  transforms: {
    insertText(text, options) {
      const selection = editor.selection;
      if (!selection || !editor.api.isCollapsed() || options?.at) return insertText(text, options);
      if (inRuleFreeBlock(editor)) return insertText(text, options);
      const index = selection.anchor.path[0];
      const block = editor.children[index] as TElement;
      const blockStart = startOf(editor, [index]);
      const before = editor.api.string({ anchor: blockStart, focus: selection.anchor }) + text;
      const rule = block.type === "p" && !block.listStyleType ? blockStartRule(before) : null;
      if (rule) {
        editor.tf.withoutNormalizing(() => {
          editor.tf.delete({ at: { anchor: blockStart, focus: selection.anchor } });
          const at = [index];
          const rest = editor.api.string(at);
          if (rule.kind === "block") editor.tf.setNodes({ type: rule.type }, { at });
          else if (rule.kind === "list") editor.tf.setNodes({ indent: 1, listStyleType: rule.listStyleType, ...(rule.listStart && rule.listStart > 1 ? { listStart: rule.listStart, listRestart: rule.listStart } : {}), ...(rule.checked !== undefined ? { checked: rule.checked } : {}) }, { at });
          else if (rule.kind === "divider") {
            editor.tf.setNodes({ type: "hr" }, { at });
            editor.tf.insertNodes({ type: "p", children: [{ text: "" }] }, { at: [index + 1], select: true });
          } else if (rest === "") {
            editor.tf.removeNodes({ at });
            editor.tf.insertNodes(newBlock("code"), { at, select: true });
          } else editor.tf.insertNodes(newBlock("code"), { at: [index + 1], select: true });
        });
        return;
      }
      insertText(text, options);
      const point = editor.selection?.anchor;
      if (!point) return;
      const leaf = editor.api.node<TText>(point.path)?.[0];
      if (!leaf || typeof leaf.text !== "string" || leaf.code) return;
      const match = markRule(leaf.text.slice(0, point.offset));
      if (!match) return;
      const path = point.path;
      const innerStart = match.start;
      editor.tf.withoutNormalizing(() => {
        editor.tf.delete({ at: { anchor: { path, offset: point.offset - match.close.length }, focus: point } });
        editor.tf.delete({ at: { anchor: { path, offset: match.start }, focus: { path, offset: match.start + match.open.length } } });
        editor.tf.select({ anchor: { path, offset: innerStart }, focus: { path, offset: innerStart + match.inner.length } });
        for (const mark of match.marks) editor.tf.addMark(mark, true);
        editor.tf.collapse({ edge: "end" });
      });
      editor.marks = {};
    },
  },
}));

// The paste rules: pasted files are uploaded; a paste soon after the plain-text paste shortcut is
// inserted as text; otherwise Markdown-looking text is read as the dialect and pasted HTML through
// the notes' one HTML reader (sanitised first), so no script, handler or script link reaches a
// note. The editor's own fragments go to the kit as they are.
function pastePlugin(onFiles?: NotePluginOptions["onFiles"], now: () => number = () => performance.now()) {
  let plainPasteAt: number | null = null;
  return createPlatePlugin({
    key: "paste-rules",
    handlers: {
      onKeyDown: ({ event }) => {
        if ((event.ctrlKey || event.metaKey) && event.shiftKey && event.key.toLowerCase() === "v") plainPasteAt = now();
      },
      // Dropped files are the editor's own drop handling's (once, at the drop point), not the kit's.
      onDrop: ({ event }) => (onFiles && event.dataTransfer.files.length > 0 ? true : undefined),
    },
  }).overrideEditor(({ editor, tf: { insertData } }) => ({
    transforms: {
      insertData(data: DataTransfer) {
        if (data.files.length > 0 && onFiles) return onFiles(editor, [...data.files]);
        if (data.types.includes("application/x-slate-fragment")) return insertData(data);
        const nodes = readPaste({ text: data.getData("text/plain"), html: data.getData("text/html") || undefined, hasFiles: data.files.length > 0, plainPasteAt, now: now() });
        if (nodes) return insertBlocks(editor, nodes as TElement[]);
        // As plain text: the HTML had nothing the reader keeps, or the user asked for text.
        const textOnly = new DataTransfer();
        textOnly.setData("text/plain", data.getData("text/plain"));
        insertData(textOnly);
      },
    },
  }));
}

// Copy and cut write the selection as Markdown too, as plain text and "text/markdown", after the
// editor's own data (its fragment and HTML), so another editor or a chat box gets the marks as
// text; a fragment the writer cannot take leaves the editor's own data as it is.
const MarkdownCopyPlugin = createPlatePlugin({ key: "markdown-copy" }).overrideEditor(({ editor, tf: { setFragmentData } }) => ({
  transforms: {
    setFragmentData(data: DataTransfer, originEvent?: "drag" | "copy" | "cut") {
      setFragmentData(data, originEvent);
      if (originEvent === "drag") return;
      try {
        const markdown = blocksToMarkdown(editor.api.fragment());
        if (!markdown) return;
        data.setData("text/plain", markdown);
        data.setData("text/markdown", markdown);
      } catch {
        // The editor's own data stays.
      }
    },
  },
}));

/** Pasted blocks in place of an empty body paragraph, else merged in at the caret. */
function insertBlocks(editor: PlateEditor, nodes: TElement[]) {
  const index = liveSelection(editor) && editor.api.isCollapsed() ? editor.selection?.anchor.path[0] : undefined;
  const block = index === undefined ? undefined : (editor.children[index] as TElement | undefined);
  if (index !== undefined && block?.type === "p" && !block.listStyleType && editor.api.string([index]) === "") {
    editor.tf.withoutNormalizing(() => {
      editor.tf.removeNodes({ at: [index] });
      editor.tf.insertNodes(nodes, { at: [index] });
    });
    editor.tf.select(endOf(editor, [index + nodes.length - 1]));
    return;
  }
  editor.tf.insertFragment(nodes);
}

const UploadPlaceholderPlugins = kUploadPlaceholderTypes.map((type) =>
  createPlatePlugin({ key: type, node: { isElement: true, isVoid: true, type, component: UploadPlaceholderElement } }),
);

function meetingNotesPlugin(component?: (props: PlateElementProps) => React.ReactNode) {
  return createPlatePlugin({ key: "meetingNotes", node: { isElement: true, isVoid: true, type: "meetingNotes", ...(component ? { component } : {}) } });
}

const lowlight = createLowlight(common);

export function buildNotePlugins({
  enableDnd = true,
  enableMeetingNotesBlock = true,
  enableTitleNode = true,
  meetingBlock,
  onFiles,
}: NotePluginOptions = {}) {
  const styleTargets = { inject: { targetPlugins: kStyledBlocks } };
  return [
    ParagraphPlugin.withComponent(ParagraphElement),
    H1Plugin.withComponent(headingElement("h1")).extend({ shortcuts: { toggle: { keys: "mod+alt+1" } } }),
    H2Plugin.withComponent(headingElement("h2")).extend({ shortcuts: { toggle: { keys: "mod+alt+2" } } }),
    H3Plugin.withComponent(headingElement("h3")).extend({ shortcuts: { toggle: { keys: "mod+alt+3" } } }),
    H4Plugin.withComponent(headingElement("h4")).extend({ shortcuts: { toggle: { keys: "mod+alt+4" } } }),
    BlockquotePlugin.withComponent(headingElement("blockquote")).extend({ shortcuts: { toggle: { keys: "mod+shift+period" } } }),
    HorizontalRulePlugin,
    BoldPlugin,
    ItalicPlugin,
    UnderlinePlugin,
    StrikethroughPlugin.extend({ shortcuts: { toggle: { keys: "mod+shift+x" } } }),
    CodePlugin.extend({ shortcuts: { toggle: { keys: "mod+e" } } }),
    SubscriptPlugin.extend({ shortcuts: { toggle: { keys: "mod+comma" } } }),
    SuperscriptPlugin.extend({ shortcuts: { toggle: { keys: "mod+period" } } }),
    FontColorPlugin.extend({ ...styleTargets, inject: { ...styleTargets.inject, nodeProps: { defaultNodeValue: "black" } } }),
    FontBackgroundColorPlugin.extend(styleTargets),
    FontFamilyPlugin.extend(styleTargets),
    FontSizePlugin.extend(styleTargets),
    IndentPlugin.extend({ inject: { targetPlugins: ["p", "h1", "h2", "h3", "h4", "blockquote", "code_block", "toggle"] } }),
    ListPlugin.extend({ inject: { targetPlugins: ["p", "h1", "h2", "h3", "h4", "blockquote", "code_block", "toggle"] } }),
    CodeBlockPlugin.configure({ options: { lowlight } }).extend({ shortcuts: { toggle: { keys: "mod+alt+8" } } }),
    CodeLinePlugin,
    CodeSyntaxPlugin,
    TablePlugin,
    TableRowPlugin,
    TableCellPlugin,
    TableCellHeaderPlugin,
    NoteTogglePlugin,
    ToggleVisibilityPlugin,
    CalloutPlugin,
    ColumnPlugin,
    ColumnItemPlugin,
    TocPlugin,
    EquationPlugin,
    InlineEquationPlugin.withComponent(InlineEquationElement),
    DatePlugin,
    // Links shown and followed are web and mail addresses only, as the note stores them.
    LinkPlugin.configure({ options: { allowedSchemes: ["http", "https", "mailto"] } }).withComponent(LinkElement),
    ImagePlugin.withComponent(ImageElement),
    VideoPlugin,
    AudioPlugin,
    FilePlugin,
    MediaEmbedPlugin,
    ...(enableDnd ? [dragPlugin(onFiles)] : []),
    ...UploadPlaceholderPlugins,
    ...(enableMeetingNotesBlock ? [meetingNotesPlugin(meetingBlock), MeetingDeletionGuardPlugin] : []),
    ...(enableTitleNode ? [TitlePlugin, TitleGuardPlugin] : []),
    CaretKeysPlugin,
    TypingRulesPlugin,
    textReplacementsPlugin(replacementsApply),
    SearchHighlightPlugin,
    pastePlugin(onFiles),
    MarkdownCopyPlugin,
  ];
}
