// How the note's blocks are drawn: the title, headings and paragraphs with their placeholders, list
// items with their to-do boxes, and the upload placeholder.

import { useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import katex from "katex";
import { PlateElement, useEditorRef, useFocused, useSelected, type PlateElementProps } from "platejs/react";
import { useNoteEditorContext } from "./context";
import { captionText } from "./block-menu";

export const kTitlePlaceholder = "New note";
const kHeadingPlaceholders: Record<string, string> = { h1: "Heading 1", h2: "Heading 2", h3: "Heading 3", h4: "Heading 4", blockquote: "Quote" };

const isEmptyBlock = (element: PlateElementProps["element"]) =>
  element.children.length === 1 && typeof (element.children[0] as { text?: unknown }).text === "string" && (element.children[0] as { text: string }).text === "";

function Placeholder({ text, show }: { text: string; show: boolean }): ReactNode {
  if (!show) return null;
  return (
    <span className="note-placeholder" contentEditable={false} aria-hidden>
      {text}
    </span>
  );
}

export function TitleElement(props: PlateElementProps) {
  return (
    <PlateElement {...props} as="h1" className="note-title" attributes={{ ...props.attributes, "data-note-block": "title" } as typeof props.attributes}>
      <Placeholder text={kTitlePlaceholder} show={isEmptyBlock(props.element)} />
      {props.children}
    </PlateElement>
  );
}

export function headingElement(tag: "h1" | "h2" | "h3" | "h4" | "blockquote") {
  return function Heading(props: PlateElementProps) {
    return (
      <PlateElement {...props} as={tag}>
        <Placeholder text={kHeadingPlaceholders[tag]} show={isEmptyBlock(props.element) && (tag !== "blockquote" || !!props.element.listStyleType === false)} />
        {props.children}
      </PlateElement>
    );
  };
}

function TodoBox({ element }: { element: PlateElementProps["element"] }) {
  const editor = useEditorRef();
  const { editable } = useNoteEditorContext();
  return (
    <input
      type="checkbox"
      className="note-todo"
      contentEditable={false}
      checked={!!element.checked}
      disabled={!editable}
      aria-label="Done"
      onMouseDown={(e) => e.preventDefault()}
      onChange={(e) => editor.tf.setNodes({ checked: e.target.checked }, { at: editor.api.findPath(element) })}
    />
  );
}

/** An empty paragraph's placeholder, shown while it holds the caret. Only empty paragraphs follow
 * the caret: a long note's paragraphs would each look at every move. */
function CaretPlaceholder({ text }: { text: string }) {
  const selected = useSelected();
  const focused = useFocused();
  return <Placeholder text={text} show={selected && focused} />;
}

export function ParagraphElement(props: PlateElementProps) {
  const { placeholder } = useNoteEditorContext();
  const isList = !!props.element.listStyleType;
  return (
    <PlateElement {...props} as="div" className={isList ? "note-p note-list-item" : "note-p"}>
      {props.element.listStyleType === "todo" ? <TodoBox element={props.element} /> : null}
      {!isList && isEmptyBlock(props.element) ? <CaretPlaceholder text={placeholder} /> : null}
      {props.children}
    </PlateElement>
  );
}

const noUploads = () => () => {};

/** A file on its way: its progress while it uploads, or why it failed with Retry and Remove. */
export function UploadPlaceholderElement(props: PlateElementProps) {
  const uploadId = typeof props.element.uploadId === "string" ? props.element.uploadId : "";
  const { uploads } = useNoteEditorContext();
  const entry = useSyncExternalStore(uploads?.tracker.subscribe ?? noUploads, () => uploads?.tracker.get(uploadId));
  const name = entry?.name ?? (typeof props.element.name === "string" ? props.element.name : "file");
  const progress = entry?.progress ?? null;
  return (
    <PlateElement {...props} as="div" className="note-upload">
      <div contentEditable={false} data-upload-state={entry?.error ? "failed" : "uploading"}>
        {entry?.error ? (
          <>
            <span role="alert">
              {name}: {entry.error}
            </span>
            <button type="button" onClick={() => uploads?.retry(uploadId)}>
              Retry
            </button>
            <button type="button" onClick={() => uploads?.remove(uploadId)}>
              Remove
            </button>
          </>
        ) : (
          <>
            <span role="status">
              Uploading {name}…{progress === null ? "" : ` ${progress}%`}
            </span>
            <progress aria-label={`Uploading ${name}`} max={100} value={progress ?? undefined} />
          </>
        )}
      </div>
      {props.children}
    </PlateElement>
  );
}

const kAlignments: Record<string, CSSProperties["textAlign"]> = { left: "left", center: "center", right: "right" };

export function ImageElement(props: PlateElementProps) {
  const url = typeof props.element.url === "string" ? props.element.url : "";
  const caption = captionText(props.element);
  const align = kAlignments[String(props.element.align)] ?? "left";
  return (
    <PlateElement {...props} as="div" className="note-media" attributes={{ ...props.attributes, "data-align": align } as typeof props.attributes}>
      <figure contentEditable={false} style={{ textAlign: align, margin: 0 }}>
        <img src={url} alt={caption} />
        {caption ? <figcaption>{caption}</figcaption> : null}
      </figure>
      {props.children}
    </PlateElement>
  );
}

/** An inline equation, drawn as MathML (no style sheet or fonts to load); bad TeX shows as text. */
export function InlineEquationElement(props: PlateElementProps) {
  const texts = props.element.texts;
  const tex = Array.isArray(texts) && typeof texts[0] === "string" ? texts[0] : "";
  return (
    <PlateElement {...props} as="span" className="note-inline-equation">
      <span contentEditable={false} data-tex={tex} dangerouslySetInnerHTML={{ __html: katex.renderToString(tex, { throwOnError: false, output: "mathml" }) }} />
      {props.children}
    </PlateElement>
  );
}

/** A link; its address is shown only when it is a web or mail address (the plugin's rule). */
export function LinkElement(props: PlateElementProps) {
  return <PlateElement {...props} as="a" className="note-link" />;
}
