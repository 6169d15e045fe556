// Before each commit that changes the page, React notes the caret of the focused element if that
// element is editable, as a character offset it finds by walking every node under the element,
// and uses it only to put the caret back should the commit have moved the focus. The editor
// places the page's selection itself after every render, so in a long note that walk (each node
// of each block, on every key) buys nothing and costs the most of a key's time.
//
// React tells an editable element by its `contentEditable` property and by nothing else; the
// browser edits by the attribute, and the editor reads `isContentEditable`. On the note's
// editable element the property answers "inherit" in place of "true", so React skips the walk.

/** The element keeps editing as before; React no longer walks it on each commit. Answers the undo. */
export function withoutCaretWalk(element: HTMLElement): () => void {
  const real = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "contentEditable");
  if (!real?.get || !real.set || Object.prototype.hasOwnProperty.call(element, "contentEditable")) return () => {};
  const { get, set } = real;
  Object.defineProperty(element, "contentEditable", {
    configurable: true,
    get() {
      const value = get.call(element) as string;
      return value === "true" ? "inherit" : value;
    },
    set(value: string) {
      set.call(element, value);
    },
  });
  return () => void Reflect.deleteProperty(element, "contentEditable");
}
