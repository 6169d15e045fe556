// The note editor's value rules: reading stored content, list numbering, the title rules, the
// saved copy, media addresses, read-only patching and the content signature; and its text
// replacements, typed one character at a time into an editor without a page.

import { describe, expect, it } from "vitest";
import { createPlateEditor } from "platejs/react";
import { textReplacementsPlugin } from "../../src/notes/editor/text-replacements";
import { kMaxUploadBytes, mediaForDisplay, mediaForSave, newUploadId, noteImageUrl, tooLarge, unwrapImageUrl, uploadRefusal } from "../../src/notes/editor/media";
import { applyEdits, planPatch } from "../../src/notes/editor/patch";
import { getNoteContentSignature, structuralHash } from "../../src/notes/editor/signature";
import { blockStartRule, markRule } from "../../src/notes/editor/typing-rules";
import { linkAddress } from "../../src/notes/editor/links";
import { createRefetchThrottle, kNoteSettingsDefaults, notePermissions, readNoteSettings, writeNoteSettings } from "../../src/notes/editor/note-page-state";
import { ChunkStager } from "../../src/notes/editor/staged-chunks";
import { OncePerFrame } from "../../src/notes/editor/once-per-frame";
import { cleanNoteValue, describeValue, normalizeNoteValue, noteJson, renumberLists, type NoteValue } from "../../src/notes/editor/value";

const p = (text: string, extra: Record<string, unknown> = {}) => ({ type: "p", children: [{ text }], ...extra });
const title = (text: string) => ({ type: "title", children: [{ text }] });
const li = (text: string, style: string, extra: Record<string, unknown> = {}) => p(text, { indent: 1, listStyleType: style, ...extra });

describe("normalising a value for the editor", () => {
  const cases: Array<[string, unknown, unknown, string?]> = [
    ["an empty list becomes a title and a paragraph", [], [title(""), p("")]],
    ["the fallback title names an empty note", [], [title("Plans"), p("")], "Plans"],
    ["\"Untitled note\" is no title text", [], [title(""), p("")], "Untitled note"],
    ["unreadable JSON is an empty note", "{not json", [title(""), p("")]],
    ["a JSON text of a list is read", JSON.stringify([title("T"), p("a")]), [title("T"), p("a")]],
    ["an object's content is read", { content: [title("T"), p("a")] }, [title("T"), p("a")]],
    ["an object's children is read", { children: [title("T"), p("a")] }, [title("T"), p("a")]],
    ["non-objects are dropped and elements get children", [7, null, { type: "h2" }, p("x")], [{ type: "title", children: [{ text: "" }] }, p("x")]],
    ["a first heading 2 becomes the title", [{ type: "h2", children: [{ text: "Plan" }] }, p("b")], [title("Plan"), p("b")]],
    ["a first paragraph becomes the title", [p("First"), p("second")], [title("First"), p("second")]],
    ["a first quote gets a fallback title before it", [{ type: "blockquote", children: [{ text: "q" }] }], [title("Fb"), { type: "blockquote", children: [{ text: "q" }] }], "Fb"],
    ["later titles become paragraphs", [title("A"), p("b"), title("C")], [title("A"), p("b"), p("C")]],
    ["a lone title gets a paragraph", [title("A")], [title("A"), p("")]],
    ["upload placeholders are removed", [title("A"), { type: "imageUpload", children: [{ text: "" }] }, p("b")], [title("A"), p("b")]],
    ["a first list item loses its list marks as title", [li("one", "disc")], [title("one"), p("")]],
  ];
  it.each(cases)("%s", (_name, input, expected, fallback) => {
    expect(normalizeNoteValue(input, { fallbackTitle: fallback })).toEqual(expected);
  });

  it("without a title node an empty value is one paragraph and headings stay", () => {
    expect(normalizeNoteValue([], { titleNode: false })).toEqual([p("")]);
    expect(normalizeNoteValue([{ type: "h2", children: [{ text: "x" }] }], { titleNode: false })).toEqual([{ type: "h2", children: [{ text: "x" }] }]);
  });
});

describe("list renumbering", () => {
  const starts = (blocks: NoteValue) => renumberLists(blocks).map((b) => (b.listStyleType ? (b.listStart ?? 1) : "-"));
  it.each<[string, NoteValue, unknown[]]>([
    ["two lists split by a paragraph both start at 1", [li("a", "decimal"), li("b", "decimal"), p("x"), li("c", "decimal", { listStart: 7 }), li("d", "decimal")], [1, 2, "-", 1, 2]],
    ["a restart mark starts a new run", [li("a", "decimal"), li("b", "decimal"), li("c", "decimal", { listRestart: 5 }), li("d", "decimal")], [1, 2, 1, 2]],
    ["a polite restart starts a new run too", [li("a", "decimal"), li("b", "decimal", { listRestartPolite: 3 })], [1, 1]],
    ["a change of style starts a run", [li("a", "decimal"), li("b", "disc"), li("c", "decimal")], [1, 1, 1]],
    ["a deeper item starts its own run and the outer run resumes", [li("a", "decimal"), li("b", "decimal", { indent: 2 }), li("c", "decimal")], [1, 1, 1]],
    ["stale numbers are corrected", [li("a", "decimal", { listStart: 4 }), li("b", "decimal", { listStart: 9 }), li("c", "decimal")], [1, 2, 3]],
  ])("%s", (_name, blocks, expected) => {
    expect(starts(blocks)).toEqual(expected);
  });
  it("the first item of a run carries no listStart at all", () => {
    expect(renumberLists([li("a", "decimal", { listStart: 3 })])[0]).not.toHaveProperty("listStart");
  });
});

describe("cleaning a value for storage", () => {
  const img = (url: string, extra: Record<string, unknown> = {}) => ({ type: "img", url, children: [{ text: "" }], ...extra });
  it.each<[string, NoteValue, NoteValue]>([
    ["a blob: image is dropped", [title("T"), img("blob:http://x/1"), p("a")], [title("T"), p("a")]],
    ["a data: image is dropped", [title("T"), img("data:image/png;base64,AAA")], [title("T")]],
    ["an image with a canonical address is kept", [img("blob:x", { canonicalSrc: "https://cdn/a.png" })], [img("blob:x", { canonicalSrc: "https://cdn/a.png" })]],
    ["an https image is kept", [img("https://cdn/a.png")], [img("https://cdn/a.png")]],
    ["placeholders are dropped", [{ type: "media_placeholder", children: [{ text: "" }] }, p("a")], [p("a")]],
    [
      "a column group whose only image went is dropped",
      [{ type: "column_group", children: [{ type: "column", children: [img("data:image/png;base64,A")] }] }, p("a")],
      [p("a")],
    ],
    ["a nested placeholder leaves its parent an empty text", [{ type: "column", children: [{ type: "imageUpload", children: [{ text: "" }] }, { text: "k" }] }], [{ type: "column", children: [{ text: "k" }] }]],
  ])("%s", (_name, value, expected) => {
    expect(cleanNoteValue(value)).toEqual(expected);
  });

  it("a value read again after one block changed reads the change and keeps the other blocks as they were", () => {
    const first: NoteValue = [title("T"), li("one", "decimal"), li("two", "decimal"), p("end", { indent: 1 })];
    const pipeline = (v: NoteValue) => cleanNoteValue(normalizeNoteValue(mediaForSave(v, { siteUrl: "https://zarn.ai" })));
    const before = pipeline(first);
    const second = first.map((b, i) => (i === 1 ? { ...b, children: [{ text: "uno" }] } : b));
    const after = pipeline(second);
    expect(after).toEqual(normalizeNoteValue(JSON.parse(JSON.stringify(second))));
    expect(describeValue(after).text).toBe("T\nuno\ntwo\nend");
    expect(after[2]).toBe(before[2]);
    expect(noteJson(after)).toBe(JSON.stringify(after));
    expect(noteJson(before)).toBe(JSON.stringify(before));
  });

  it("describes the value with trimmed non-empty block texts and the title", () => {
    expect(describeValue([title(" Plan "), p("  one "), p(""), { type: "p", children: [{ text: "a" }, { text: "b", bold: true }] }])).toEqual({ text: "Plan\none\nab", title: " Plan " });
  });
});

describe("media", () => {
  const site = "https://zarn.ai";
  it.each<[string, { name: string; size: number; type: string }, boolean, string | null]>([
    ["an image at the limit", { name: "a.png", size: kMaxUploadBytes, type: "image/png" }, true, null],
    ["an 11 MB file", { name: "a.zip", size: 11 * 1024 * 1024, type: "application/zip" }, false, "File is too large. Max is 10.0 MB."],
    ["a text file as an image", { name: "a.txt", size: 10, type: "text/plain" }, true, "Unsupported image file type."],
    ["a text file as a file", { name: "a.txt", size: 10, type: "text/plain" }, false, null],
  ])("%s", (_n, file, asImage, expected) => {
    expect(uploadRefusal(file, asImage)).toBe(expected);
  });
  it("writes the limit with one decimal", () => expect(tooLarge(1536 * 1024)).toBe("File is too large. Max is 1.5 MB."));
  it("makes upload ids of 32 hexadecimal digits", () => expect(newUploadId((b) => b.fill(171))).toBe(`upload_${"ab".repeat(16)}`));

  it("unwraps nested product image addresses on every known origin, up to eight levels", () => {
    const canonical = "https://cdn.example/x.png?a=1&b=2";
    let wrapped = canonical;
    for (let i = 0; i < 3; i++) wrapped = noteImageUrl(i % 2 ? "https://app.zarn.ai" : site, "w 1", "n1", wrapped);
    expect(unwrapImageUrl(wrapped, { siteUrl: site, others: ["https://app.zarn.ai"] })).toBe(canonical);
    expect(unwrapImageUrl(noteImageUrl("https://evil.test", "w", "n", canonical), { siteUrl: site })).toContain("evil.test");
    let deep = canonical;
    for (let i = 0; i < 10; i++) deep = noteImageUrl(site, "w", "n", deep);
    expect(unwrapImageUrl(deep, { siteUrl: site })).toBe(noteImageUrl(site, "w", "n", noteImageUrl(site, "w", "n", canonical)));
  });

  it("saves canonical addresses without upload attributes and shows them through the image address", () => {
    const shown = mediaForDisplay([title("T"), { type: "img", url: "https://cdn/a.png", canonicalSrc: "https://cdn/a.png", children: [{ text: "" }] }], { noteId: "n1", workspaceId: "w1" }, site);
    expect(shown[1].url).toBe("https://zarn.ai/v1/workspaces/w1/notes/n1/image?url=https%3A%2F%2Fcdn%2Fa.png");
    const saved = mediaForSave(
      [
        ...shown,
        { type: "video", src: noteImageUrl(site, "w1", "n1", "https://cdn/v.mp4"), uploadId: "upload_1", uploadState: "done", children: [{ text: "" }] },
        { type: "img", url: "data:image/png;base64,AA", children: [{ text: "" }] },
        { type: "imageUpload", children: [{ text: "" }] },
      ],
      { siteUrl: site },
    );
    expect(saved).toEqual([
      title("T"),
      { type: "img", url: "https://cdn/a.png", canonicalSrc: "https://cdn/a.png", children: [{ text: "" }] },
      { type: "video", src: "https://cdn/v.mp4", canonicalSrc: "https://cdn/v.mp4", children: [{ text: "" }] },
    ]);
  });
});

describe("patching a read-only editor", () => {
  const blocks = (n: number) => Array.from({ length: n }, (_, i) => p(`block ${i}`));
  it.each<[string, NoteValue, NoteValue, number]>([
    ["one changed block out of 2000 is one replacement", blocks(2000), blocks(2000).map((b, i) => (i === 1234 ? p("changed") : b)), 2],
    ["an inserted block is one insertion", blocks(10), [...blocks(5), p("new"), ...blocks(10).slice(5)], 1],
    ["a removed block is one removal", blocks(10), blocks(10).filter((_, i) => i !== 3), 1],
    ["a moved long block keeps the long one", [p("x".repeat(500)), p("a"), p("b")], [p("a"), p("b"), p("x".repeat(500))], 4],
    ["equal values make no edits", blocks(5), blocks(5), 0],
  ])("%s", (_n, before, after, count) => {
    const plan = planPatch(before, after);
    if (plan.kind !== "edits") throw new Error("expected edits");
    expect(applyEdits(before, plan.edits)).toEqual(after);
    expect(plan.edits.length).toBe(count);
  });

  it("keeps the long block when a short one moves around it", () => {
    const before = [p("a"), p("x".repeat(500)), p("b")];
    const plan = planPatch(before, [p("b"), p("x".repeat(500)), p("a")]);
    if (plan.kind !== "edits") throw new Error("expected edits");
    expect(applyEdits(before, plan.edits)[1]).toBe(before[1]);
  });

  it("above 40000 cells replaces pairwise for equal ranges and wholesale otherwise", () => {
    const before = blocks(300);
    const after = before.map((b, i) => (i === 0 || i === 299 || i % 2 ? p(`new ${i}`) : b));
    const pairwise = planPatch(before, after);
    if (pairwise.kind !== "edits") throw new Error("expected edits");
    expect(pairwise.edits.every((e) => e.op === "replace")).toBe(true);
    expect(applyEdits(before, pairwise.edits)).toEqual(after);
    const longer = [p("new first"), ...before.slice(1, 299), p("x"), p("new last")];
    const whole = planPatch(before, longer);
    if (whole.kind !== "edits") throw new Error("expected edits");
    expect(whole.edits.filter((e) => e.op === "remove")).toHaveLength(300);
    expect(applyEdits(before, whole.edits)).toEqual(longer);
    const small = planPatch(before.slice(0, 190), [p("a"), ...before.slice(1, 189), p("b"), p("c")]);
    if (small.kind !== "edits") throw new Error("expected edits");
    expect(small.edits.length).toBe(5);
  });

  it("replaces everything when asked", () => expect(planPatch(blocks(2), blocks(3), { replaceAll: true })).toEqual({ kind: "all" }));
});

describe("the content signature", () => {
  // FNV-1a of "string:" written out by hand: offset basis 2166136261, prime 16777619.
  const fnv = (s: string) => [...s].reduce((h, c) => Math.imul(h ^ c.charCodeAt(0), 16777619) >>> 0, 2166136261);
  it.each<[string, unknown, number]>([
    ["null", null, fnv("null")],
    ["undefined", undefined, fnv("undefined")],
    ["a text", "a", fnv("string:a")],
    ["a number", 1.5, fnv("number:1.5")],
    ["a boolean", true, fnv("boolean:true")],
    ["a list", ["a"], fnv("array" + fnv("string:a").toString(36))],
    ["an object's keys are sorted", { b: 1, a: null }, fnv("object" + "a" + fnv("null").toString(36) + "b" + fnv("number:1").toString(36))],
    ["a function hashes its type name", () => 0, fnv("function")],
  ])("%s", (_n, value, expected) => {
    expect(structuralHash(value)).toBe(expected);
  });

  it("is the title, a colon and the hash in base 36, and follows key order changes not at all", () => {
    expect(getNoteContentSignature("T", [])).toBe(`T:${fnv("array").toString(36)}`);
    expect(getNoteContentSignature("T", [{ a: 1, b: 2 }])).toBe(getNoteContentSignature("T", [{ b: 2, a: 1 }]));
    expect(getNoteContentSignature("T", [p("a")])).not.toBe(getNoteContentSignature("T", [p("b")]));
    expect(getNoteContentSignature("T", [p("a")])).not.toBe(getNoteContentSignature("U", [p("a")]));
  });
});

describe("typing rules", () => {
  it.each<[string, unknown]>([
    ["# ", { kind: "block", type: "h1" }],
    ["#### ", { kind: "block", type: "h4" }],
    ["##### ", null],
    ["```", { kind: "code" }],
    ["> ", { kind: "block", type: "toggle" }],
    ["---", { kind: "divider" }],
    ["—-", { kind: "divider" }],
    ["___ ", { kind: "divider" }],
    ["- ", { kind: "list", listStyleType: "disc" }],
    ["* ", { kind: "list", listStyleType: "disc" }],
    ["12. ", { kind: "list", listStyleType: "decimal", listStart: 12 }],
    ["3) ", { kind: "list", listStyleType: "decimal", listStart: 3 }],
    ["[] ", { kind: "list", listStyleType: "todo", checked: false }],
    ["[x] ", { kind: "list", listStyleType: "todo", checked: true }],
    ["a # ", null],
  ])("a block starting %j", (typed, expected) => {
    expect(blockStartRule(typed)).toEqual(expected);
  });

  it.each<[string, string[] | null, string?]>([
    ["say **loud**", ["bold"], "loud"],
    ["***both***", ["bold", "italic"], "both"],
    ["__*ui*__", ["underline", "italic"], "ui"],
    ["__**ub**__", ["underline", "bold"], "ub"],
    ["___***all***___", ["underline", "bold", "italic"], "all"],
    ["*it*", ["italic"], "it"],
    ["_it_", ["italic"], "it"],
    ["~~gone~~", ["strikethrough"], "gone"],
    ["x^2^", ["superscript"], "2"],
    ["H~2~", ["subscript"], "2"],
    ["run `code`", ["code"], "code"],
    ["** spaced**", null],
    ["2 * 3 *", null],
    ["**", null],
  ])("%j", (text, marks, inner) => {
    const m = markRule(text);
    expect(m?.marks ?? null).toEqual(marks);
    if (inner) expect(m?.inner).toBe(inner);
  });
});

describe("text replacements", () => {
  const typed = (text: string) => {
    const editor = createPlateEditor({ plugins: [textReplacementsPlugin(() => true)], value: [{ type: "p", children: [{ text: "" }] }] });
    editor.tf.select({ path: [0, 0], offset: 0 });
    for (const ch of text) editor.tf.insertText(ch);
    return editor;
  };

  it.each<[string, string]>([
    ["a->b <-c =>d", "a→b ←c ⇒d"],
    ["x <= y >= z", "x ⇐ y ≥ z"],
    ["a !<= b !>= c !< d !> e", "a ≰ b ≱ c ≮ d ≯ e"],
    ["a != b !== c == d ~= e !~= f", "a ≠ b ≢ c ≡ d ≈ e ≉ f"],
    ["(c) (R) (tm) (TM)", "© ® ™ ™"],
    ["&copy; &reg; &trade; &sect;", "© ® ™ §"],
    ["wait... -- >> <<", "wait… — » «"],
    [`"hi" and 'yo'`, "“hi” and ‘yo’"],
    ["don't", "don't"],
    ["1/2 3/4 1/10 7/8", "½ ¾ ⅒ ⅞"],
    ["+- 5%% 5%%%", "± 5‰ 5‱"],
    ["a // b, https://x.test", "a ÷ b, https://x.test"],
    ["H~2O x^2 e^- n~+", "H₂O x² e⁻ n₊"],
  ])("%s", (text, result) => expect(typed(text).api.string([0])).toBe(result));

  it("one Backspace right after a replacement gives back what was typed, and only right after", () => {
    const editor = typed("a->");
    editor.tf.deleteBackward("character");
    expect(editor.api.string([0])).toBe("a->");
    editor.tf.deleteBackward("character");
    expect(editor.api.string([0])).toBe("a-");
    const later = typed(`say "x"!`);
    later.tf.deleteBackward("character");
    later.tf.deleteBackward("character");
    expect(later.api.string([0])).toBe("say “x");
    // Typed on and come back to the replacement: the Backspace deletes it as ever.
    const returned = typed("a->b");
    returned.tf.move({ reverse: true });
    returned.tf.deleteBackward("character");
    expect(returned.api.string([0])).toBe("ab");
    const quoted = typed(`say "x"`);
    quoted.tf.deleteBackward("character");
    expect(quoted.api.string([0])).toBe(`say "x"`);
  });
});

describe("link addresses", () => {
  it.each<[string, string | null]>([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["  http://example.com  ", "http://example.com"],
    ["example.com/docs", "https://example.com/docs"],
    ["www.example.com:8080/x", "https://www.example.com:8080/x"],
    ["me@example.com", "mailto:me@example.com"],
    ["mailto:me@example.com", "mailto:me@example.com"],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["data:text/html,<script>x</script>", null],
    ["file:///etc/passwd", null],
    ["ftp://example.com", null],
    ["two words.com", null],
    ["nodot", null],
    ["", null],
  ])("%s", (typed, stored) => expect(linkAddress(typed)).toBe(stored));
});

describe("the note page's permissions and status pill", () => {
  const base = { signedIn: true, online: true, unconfirmed: false };
  it.each<[string, Parameters<typeof notePermissions>[0], Partial<ReturnType<typeof notePermissions>>]>([
    ["the server's yes with nothing unsent", { ...base, serverCanEdit: true }, { mayEdit: true, editable: true, pill: "Saved" }],
    ["unsent edits show Saving", { ...base, serverCanEdit: true, unconfirmed: true }, { pill: "Saving" }],
    ["the cached row decides until the server answers", { ...base, serverCanEdit: undefined, cachedCanEdit: true }, { mayEdit: true, pill: "Saved" }],
    ["a non-boolean answer without a cached row is no", { ...base, serverCanEdit: "yes" }, { mayEdit: false, pill: "View only" }],
    ["offline is view only", { ...base, online: false, serverCanEdit: true }, { editable: false, pill: "Connection lost - view only" }],
    ["offline with unsent edits says the connection is lost", { ...base, online: false, cachedCanEdit: true, serverCanEdit: undefined, unconfirmed: true }, { editable: false, pill: "Connection lost - view only" }],
    ["signed out", { ...base, signedIn: false, serverCanEdit: true }, { editable: false, pill: "Sign in to edit" }],
    ["a view-only note names its owner", { ...base, serverCanEdit: false, owner: { name: "  Ada ", email: "a@x" } }, { pill: "Ada" }],
    ["else the owner's address", { ...base, serverCanEdit: false, owner: { name: " ", email: "a@x" } }, { pill: "a@x" }],
    ["unsent edits do not count once the server says no", { ...base, serverCanEdit: false, unconfirmed: true }, { saving: false, pill: "View only" }],
    ["shared defaults to true without either flag", { ...base, serverCanEdit: true }, { isShared: true }],
    ["the cached shared flag stands in for the server's", { ...base, serverCanEdit: true, cachedIsShared: false }, { isShared: false }],
  ])("%s", (_n, inputs, expected) => {
    expect(notePermissions(inputs)).toMatchObject(expected);
  });
});

describe("the view-only refresh throttle", () => {
  it("runs one refetch at a time and starts them at least 2000 ms apart", async () => {
    let clock = 0;
    const timers: Array<{ at: number; fn: () => void }> = [];
    const starts: number[] = [];
    let finish: (() => void) | null = null;
    const throttle = createRefetchThrottle(
      () => {
        starts.push(clock);
        return new Promise<void>((r) => (finish = r));
      },
      { now: () => clock, setTimer: ((fn: () => void, ms: number) => timers.push({ at: clock + ms, fn })) as unknown as typeof setTimeout },
    );
    const advance = async (to: number) => {
      clock = to;
      for (const t of timers.splice(0).filter((t) => t.at <= to)) t.fn();
      await Promise.resolve();
    };
    throttle.request();
    throttle.request();
    expect(starts).toEqual([0]);
    await advance(500);
    finish!();
    await new Promise((r) => setTimeout(r, 0));
    expect(timers.map((t) => t.at)).toEqual([2000]);
    await advance(2000);
    expect(starts).toEqual([0, 2000]);
    finish!();
    await new Promise((r) => setTimeout(r, 0));
    await advance(9000);
    expect(starts).toEqual([0, 2000]);
  });
});

describe("note display settings", () => {
  it("merge over the defaults, fall back on unreadable entries, and are per note", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) } as unknown as Storage;
    store.set("zarn-note-settings:a", JSON.stringify({ smallText: true }));
    store.set("zarn-note-settings:b", "{broken");
    expect(readNoteSettings("a", storage)).toEqual({ fullWidth: false, smallText: true, toc: false, textStyle: "default" });
    expect(readNoteSettings("b", storage)).toEqual(kNoteSettingsDefaults);
    writeNoteSettings("a", { ...readNoteSettings("a", storage), textStyle: "mono" }, storage);
    expect(readNoteSettings("a", storage).textStyle).toBe("mono");
    expect(readNoteSettings("c", storage).textStyle).toBe("default");
  });
});

// Slices and frames run when the test says.
function manualSchedule() {
  const due: Array<() => void> = [];
  const schedule = (run: () => void) => {
    due.push(run);
    return () => {
      const i = due.indexOf(run);
      if (i >= 0) due.splice(i, 1);
    };
  };
  const runNext = () => due.shift()?.();
  return { schedule, runNext, pending: () => due.length };
}

describe("a long note's first draw", () => {
  it("draws the first chunks at once and the rest in mount order, one per slice after the last is drawn", () => {
    const slices = manualSchedule();
    const stager = new ChunkStager(2, slices.schedule);
    const shown: string[] = [];
    const done = ["a", "b", "c", "d", "e"].map((name) => stager.enlist(() => shown.push(name)));
    expect(shown).toEqual(["a", "b"]);
    slices.runNext();
    expect(shown).toEqual(["a", "b", "c"]);
    // The next slice waits for that chunk to be on the page.
    expect(slices.pending()).toBe(0);
    done[2]();
    slices.runNext();
    expect(shown).toEqual(["a", "b", "c", "d"]);
    done[3]();
    slices.runNext();
    expect(shown).toEqual(["a", "b", "c", "d", "e"]);
    done[4]();
    expect(slices.pending()).toBe(0);
  });

  it("draws everything left at once when asked, the chunk on its way too, skips chunks gone, and stops", () => {
    const slices = manualSchedule();
    const stager = new ChunkStager(1, slices.schedule);
    const shown: string[] = [];
    const done = ["a", "b", "c", "d"].map((name) => stager.enlist(() => shown.push(name)));
    done[1]();
    slices.runNext();
    expect(shown).toEqual(["a", "c"]);
    // "c" is on its way in a transition: drawn again, at once, with the rest.
    stager.revealAll();
    expect(shown).toEqual(["a", "c", "c", "d"]);
    expect(slices.pending()).toBe(0);
    stager.opened();
    expect(stager.staging).toBe(false);

    // A chunk on its way and gone before it was drawn does not hold up the ones after it.
    const held = new ChunkStager(0, slices.schedule);
    const late: string[] = [];
    const gone = held.enlist(() => late.push("x"));
    held.enlist(() => late.push("y"));
    slices.runNext();
    gone();
    slices.runNext();
    expect(late).toEqual(["x", "y"]);

    const stopped = new ChunkStager(0, slices.schedule);
    stopped.enlist(() => late.push("z"));
    stopped.stop();
    expect(slices.pending()).toBe(0);
  });
});

describe("the editor's change reports", () => {
  it("tell a burst with its latest value at the first frame without a new change, and a pending one at once on flush", () => {
    const frames = manualSchedule();
    const told: number[] = [];
    const reports = new OncePerFrame<number>((v) => told.push(v), frames.schedule, () => 0);
    for (let key = 1; key <= 5; key++) reports.request(key);
    expect(frames.pending()).toBe(1);
    frames.runNext();
    expect(told).toEqual([]);
    frames.runNext();
    expect(told).toEqual([5]);
    expect(frames.pending()).toBe(0);
    reports.request(6);
    reports.request(7);
    reports.flush();
    expect(told).toEqual([5, 7]);
    // Flushed: the frame asked for before has nothing left to tell, and nor has a second flush.
    expect(frames.pending()).toBe(0);
    reports.flush();
    expect(told).toEqual([5, 7]);
  });

  it("tell changes that keep coming every frame once the oldest untold one is 200 ms old", () => {
    const frames = manualSchedule();
    let now = 0;
    const told: number[] = [];
    const reports = new OncePerFrame<number>((v) => told.push(v), frames.schedule, () => now);
    for (let frame = 1; frame <= 13; frame++) {
      reports.request(frame);
      now += 16;
      frames.runNext();
    }
    // Frame 13 is 208 ms after the first change.
    expect(told).toEqual([13]);
  });
});
