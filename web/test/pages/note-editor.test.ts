// The note editor and the note page in Chromium with real key events, on the fake services of
// the note harness.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());
afterEach(async () => {
  expect(rig.pageErrors).toEqual([]);
  await rig.closeWindows();
});

type Harness = Record<string, (...args: never[]) => unknown> & { state: Record<string, unknown> };
const h = <T>(page: Page, fn: string, ...args: unknown[]) =>
  page.evaluate(([f, a]) => (new Function("h", "a", `return (${f})(h, ...a)`) as (h: unknown, a: unknown[]) => unknown)((window as unknown as { __harness: Harness }).__harness, a as unknown[]), [fn, args] as const) as Promise<T>;

const p = (text: string, extra: Record<string, unknown> = {}) => ({ type: "p", ...extra, children: [{ text }] });
const title = (text: string) => ({ type: "title", children: [{ text }] });

async function openHarness(): Promise<Page> {
  const page = await rig.open("app", "/test/harness/note.html");
  await page.waitForSelector("body[data-ready='1']", { state: "attached" });
  return page;
}

async function editorWith(content: unknown[], options: Record<string, unknown> = {}): Promise<Page> {
  const page = await openHarness();
  await h(page, "(h, c, o) => h.mountEditor(c, o)", content, options);
  await page.waitForSelector("[data-slate-editor='true']");
  return page;
}

const value = (page: Page) => h<Array<{ type: string; children: Array<Record<string, unknown>> }>>(page, "(h) => h.value()");
const texts = async (page: Page) => (await value(page)).map((b) => `${b.type}:${b.children.map((c) => c.text ?? "").join("")}`);

/** The caret at the start or end of the block at `index`. */
async function caretIn(page: Page, index: number, edge: "start" | "end") {
  await page.locator("[data-slate-editor='true'] > *").nth(index).click();
  await page.keyboard.press(edge === "start" ? "Home" : "End");
}

describe("the title", () => {
  it("Enter in the title makes a new paragraph after it; Shift+Enter does nothing", async () => {
    const page = await editorWith([title("Plan"), p("body")]);
    await caretIn(page, 0, "end");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("next");
    await eventually(async () => (await texts(page)).join("|") === "title:Plan|p:next|p:body");
  });

  it("Backspace at the start of the body or of the title does nothing, nor across both", async () => {
    const page = await editorWith([title("Plan"), p("body")]);
    await caretIn(page, 1, "start");
    await page.keyboard.press("Backspace");
    await caretIn(page, 0, "start");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Backspace");
    await caretIn(page, 0, "end");
    await page.keyboard.press("Delete");
    await page.keyboard.type("!");
    await eventually(async () => (await texts(page)).join("|") === "title:Plan!|p:body");
  });

  it("Ctrl+A in the title selects the title, elsewhere the whole body", async () => {
    const page = await editorWith([title("Plan"), p("one"), p("two")]);
    await caretIn(page, 0, "end");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("New");
    await eventually(async () => (await texts(page)).join("|") === "title:New|p:one|p:two");
    await caretIn(page, 2, "end");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("all");
    await eventually(async () => (await texts(page)).join("|") === "title:New|p:all");
  });

  it("a first heading becomes the title and a second title pasted in becomes a paragraph", async () => {
    const page = await editorWith([{ type: "h2", children: [{ text: "Heading" }] }, p("a"), title("Second")]);
    expect(await texts(page)).toEqual(["title:Heading", "p:a", "p:Second"]);
  });
});

describe("keys", () => {
  it("Escape leaves the caret in the note, and what is typed next lands there", async () => {
    const page = await editorWith([title("T"), p("one"), p("two")]);
    await caretIn(page, 1, "end");
    await page.keyboard.press("Escape");
    await page.keyboard.type("!");
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:one!|p:two");
  });

  // A render can come between a key's move of the page's selection and the editor's read of it
  // (a save's status, a frame's change report). The page's own report of the move is held back
  // here, and the editor drawn once more after the key: what is typed next must land where the key
  // put the caret, not where the editor last had it.
  const lines = [title("T"), p("first line"), p("second line"), p("third")];
  it.each<[string, "start" | "end", string[], string[]]>([
    ["ArrowUp", "end", ["ArrowUp"], ["title:T", "p:first line|", "p:second line", "p:third"]],
    ["ArrowDown", "end", ["ArrowDown"], ["title:T", "p:first line", "p:second line", "p:third|"]],
    ["two quick ArrowUps and Home", "end", ["ArrowUp", "ArrowUp", "Home"], ["title:|T", "p:first line", "p:second line", "p:third"]],
    ["End", "start", ["End"], ["title:T", "p:first line", "p:second line|", "p:third"]],
    ["Control+Home", "end", ["Control+Home"], ["title:|T", "p:first line", "p:second line", "p:third"]],
    ["Control+End", "start", ["Control+End"], ["title:T", "p:first line", "p:second line", "p:third|"]],
    ["Shift+ArrowUp", "end", ["Shift+ArrowUp"], ["title:T", "p:first line|", "p:third"]],
  ])("%s moves the caret even when the editor draws before it reads the page's selection", async (_, edge, keys, expected) => {
    const page = await editorWith(lines);
    await caretIn(page, 2, edge);
    await eventually(async () => (await page.evaluate(() => window.getSelection()?.focusNode?.textContent)) === "second line");
    // The editor reads a move of the page's selection up to 100 ms after it: that of the click and
    // key above is read before the reports are held back, not after the key under test.
    await page.waitForTimeout(300);
    await page.evaluate(() => window.addEventListener("selectionchange", (e) => e.stopImmediatePropagation(), true));
    for (const key of keys) await page.keyboard.press(key);
    await h(page, "(h) => h.state.editor.insertNodes({ type: 'p', children: [{ text: 'drawn' }] }, { at: 4 })");
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.keyboard.type("|");
    await eventually(async () => (await texts(page)).length === expected.length + 1, 3_000).catch(() => undefined);
    expect(await texts(page)).toEqual([...expected, "p:drawn"]);
  });
});

describe("typing rules", () => {
  it("block starts and delimited marks apply in the body and not in the title", async () => {
    const page = await editorWith([title(""), p("")]);
    await caretIn(page, 0, "end");
    await page.keyboard.type("**T**");
    await caretIn(page, 1, "end");
    await page.keyboard.type("## Head");
    await page.keyboard.press("Enter");
    await page.keyboard.type("> fold");
    await page.keyboard.press("Enter");
    await page.keyboard.type("say **loud** ok");
    await eventually(async () => {
      const v = await value(page);
      return v[0].children[0].text === "**T**" && v[1].type === "h2" && v.some((b) => b.type === "toggle") && v.some((b) => b.children.some((c) => c.bold && c.text === "loud"));
    });
    const v = await value(page);
    expect(v.find((b) => b.children.some((c) => c.bold))?.children.map((c) => c.text).join("")).toBe("say loud ok");
  });
});

describe("text replacements", () => {
  it("replace the typed forms in the body, and one Backspace right after gives back what was typed", async () => {
    const page = await editorWith([title(""), p(""), p("")]);
    await caretIn(page, 1, "end");
    await page.keyboard.type('a -> b (c) 1/2 "hi" x^2 wait... see https://x.test');
    await eventually(async () => (await texts(page))[1] === "p:a → b © ½ “hi” x² wait… see https://x.test");
    await page.keyboard.type(" <=");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("x");
    await eventually(async () => (await texts(page))[1].endsWith("https://x.test <=x"));
    // Only right after: once more is typed, Backspace deletes as ever.
    await page.keyboard.type(" ->y");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await eventually(async () => (await texts(page))[1].endsWith("<=x "));
    // A rule typed on from a replacement: "--" becomes a dash, and the third "-" makes a divider.
    await caretIn(page, 2, "start");
    await page.keyboard.type("---");
    await eventually(async () => (await value(page))[2]?.type === "hr");
  });

  it("leave the title, code blocks and code text as typed", async () => {
    const page = await editorWith([title(""), p(""), { type: "p", children: [{ text: "i", code: true }] }]);
    await caretIn(page, 0, "end");
    await page.keyboard.type("a -> b");
    await caretIn(page, 1, "end");
    await page.keyboard.type("```");
    await page.keyboard.type("x -> y");
    await caretIn(page, 2, "end");
    await page.keyboard.type(" -> j");
    await eventually(async () => (await texts(page))[2] === "p:i -> j");
    expect(await value(page)).toMatchObject([
      { type: "title", children: [{ text: "a -> b" }] },
      { type: "code_block", children: [{ type: "code_line", children: [{ text: "x -> y" }] }] },
      { type: "p", children: [{ text: "i -> j", code: true }] },
    ]);
  });
});

describe("toggles", () => {
  it("a toggle hides the blocks indented under it until it is opened, and again once closed", async () => {
    const page = await editorWith([title("T"), { type: "toggle", children: [{ text: "Details" }] }, p("inside", { indent: 1 }), p("after")]);
    const inside = page.getByText("inside", { exact: true });
    await eventually(async () => !(await inside.isVisible()));
    expect(await page.getByText("after", { exact: true }).isVisible()).toBe(true);
    await page.getByRole("button", { name: "Open toggle" }).click();
    await eventually(() => inside.isVisible());
    // Typing elsewhere keeps it open.
    await caretIn(page, 3, "end");
    await page.keyboard.type("!");
    await eventually(async () => (await texts(page))[3] === "p:after!");
    expect(await inside.isVisible()).toBe(true);
    await page.getByRole("button", { name: "Close toggle" }).click();
    await eventually(async () => !(await inside.isVisible()));
  });

  // Backspace reads which blocks lie under a closed toggle: it joins the block after one to the
  // toggle's line, never to a block it hides.
  it.each([
    ["in the note as it opens", false],
    ["put in after it opened", true],
  ])("Backspace after a closed toggle skips the blocks it hides, the toggle %s", async (_, later) => {
    const toggle = [{ type: "toggle", children: [{ text: "Details" }] }, p("inside", { indent: 1 })];
    const page = await editorWith(later ? [title("T"), p("after")] : [title("T"), ...toggle, p("after")]);
    if (later) await h(page, "(h, n) => h.state.editor.insertNodes(n, { at: 1 })", toggle);
    await eventually(async () => !(await page.getByText("inside", { exact: true }).isVisible()));
    await caretIn(page, 3, "start");
    await page.keyboard.press("Backspace");
    await eventually(async () => (await texts(page)).includes("toggle:Detailsafter"));
    expect((await texts(page)).filter((t) => t.includes("after"))).toEqual(["toggle:Detailsafter"]);
  });

  // Each block as the user has it: its kind and text, its indent, and whether it is on screen.
  const shown = (page: Page) =>
    h<string[]>(
      page,
      `(h) => {
        const els = [...document.querySelectorAll("[data-slate-editor='true'] [data-slate-node='element']")].filter((e) => !e.parentElement.closest("[data-slate-node='element']"));
        return h.value().map((b, i) => {
          const text = b.children.map((c) => c.text ?? "").join("");
          const hidden = !els[i]?.checkVisibility({ visibilityProperty: true });
          return b.type + ":" + text + (b.indent ? " /" + b.indent : "") + (hidden ? " hidden" : "");
        });
      }`,
    );
  /** The page's selection from `from` to `to`, each a block index and a character offset in it, as a drag makes it. */
  const select = (page: Page, from: [number, number], to: [number, number]) =>
    h(
      page,
      `(h, from, to) => {
        const els = [...document.querySelectorAll("[data-slate-editor='true'] [data-slate-node='element']")].filter((e) => !e.parentElement.closest("[data-slate-node='element']"));
        const at = ([block, offset]) => [els[block].querySelector("[data-slate-string]").firstChild, offset];
        document.getSelection().setBaseAndExtent(...at(from), ...at(to));
      }`,
      from,
      to,
    );
  const tg = (text: string, extra: Record<string, unknown> = {}) => ({ type: "toggle", ...extra, children: [{ text }] });
  const closed = [title("T"), tg("Details"), p("inside", { indent: 1 }), p("after")];

  // A key pressed in a visible block never deletes, joins or moves a block the user cannot see;
  // "|" is typed after each key, where the caret is left. Toggles start closed; the first is opened where the case says.
  it.each<[string, unknown[], boolean, (page: Page) => Promise<void>, string[]]>([
    ["Backspace at the start of the block after a closed toggle joins it to the toggle's line", closed, false, async (page) => {
      await caretIn(page, 3, "start");
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:Details|after", "p:inside /1 hidden"]],
    ["Delete at the end of a closed toggle's line joins the next visible block to it", closed, false, async (page) => {
      await caretIn(page, 1, "end");
      await page.keyboard.press("Delete");
    }, ["title:T", "toggle:Details|after", "p:inside /1 hidden"]],
    ["Delete at the end of a closed toggle's line with nothing visible after it does nothing", [title("T"), p("before"), tg("Details"), p("inside", { indent: 1 })], false, async (page) => {
      await caretIn(page, 2, "end");
      await page.keyboard.press("Delete");
    }, ["title:T", "p:before", "toggle:Details|", "p:inside /1 hidden"]],
    ["Backspace at the start of a closed toggle after another joins its line, both contents kept", [title("T"), tg("One"), p("a", { indent: 1 }), tg("Two"), p("b", { indent: 1 })], false, async (page) => {
      await caretIn(page, 3, "start");
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:One|Two", "p:a /1 hidden", "p:b /1 hidden"]],
    ["Backspace over a selection from a closed toggle's line into the next block keeps what it hides", closed, false, async (page) => {
      await select(page, [1, 3], [3, 2]);
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:Det|ter", "p:inside /1 hidden"]],
    ["Backspace over a selection from before a closed toggle into its line keeps the rest of it a toggle", [title("T"), p("before"), tg("Details"), p("inside", { indent: 1 }), p("after")], false, async (page) => {
      await select(page, [1, 2], [2, 3]);
      await page.keyboard.press("Backspace");
    }, ["title:T", "p:be|", "toggle:ails", "p:inside /1 hidden", "p:after"]],
    ["Delete over a selection from before a closed toggle to after it deletes the toggle and what it hides", [title("T"), p("before"), tg("Details"), p("inside", { indent: 1 }), p("after")], false, async (page) => {
      await select(page, [1, 2], [4, 2]);
      await page.keyboard.press("Delete");
    }, ["title:T", "p:be|ter"]],
    ["Enter at the end of a closed toggle's line starts a block after what it hides", closed, false, async (page) => {
      await caretIn(page, 1, "end");
      await page.keyboard.press("Enter");
    }, ["title:T", "toggle:Details", "p:inside /1 hidden", "toggle:|", "p:after"]],
    ["Backspace after a closed toggle inside a closed one keeps both hidden", [title("T"), tg("Outer"), tg("Inner", { indent: 1 }), p("deep", { indent: 2 }), p("after")], false, async (page) => {
      await caretIn(page, 4, "start");
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:Outer|after", "toggle:Inner /1 hidden", "p:deep /2 hidden"]],
    ["Backspace after a closed toggle inside an open one joins to the inner toggle's line", [title("T"), tg("Outer"), tg("Inner", { indent: 1 }), p("deep", { indent: 2 }), p("next", { indent: 1 })], true, async (page) => {
      await caretIn(page, 4, "start");
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:Outer", "toggle:Inner|next /1", "p:deep /2 hidden"]],
    ["Delete at the end of a closed toggle's line inside an open one joins the next visible block", [title("T"), tg("Outer"), tg("Inner", { indent: 1 }), p("deep", { indent: 2 }), p("next", { indent: 1 })], true, async (page) => {
      await caretIn(page, 2, "end");
      await page.keyboard.press("Delete");
    }, ["title:T", "toggle:Outer", "toggle:Inner|next /1", "p:deep /2 hidden"]],
    ["Backspace after an open toggle joins to the last block in it, as before", closed, true, async (page) => {
      await caretIn(page, 3, "start");
      await page.keyboard.press("Backspace");
    }, ["title:T", "toggle:Details", "p:inside|after /1"]],
  ])("%s", async (_, note, open, act, expected) => {
    const page = await editorWith(note);
    if (open) await page.getByRole("button", { name: "Open toggle" }).first().click();
    await eventually(async () => (await page.getByRole("button", { name: "Close toggle" }).count()) === (open ? 1 : 0));
    if (expected.some((b) => b.endsWith(" hidden"))) await eventually(async () => (await shown(page)).some((b) => b.endsWith(" hidden")));
    await act(page);
    await page.keyboard.type("|");
    // The text lands before the blocks' visibility is drawn: the note is compared once both are.
    await eventually(async () => JSON.stringify(await shown(page)) === JSON.stringify(expected), 3_000).catch(() => undefined);
    expect(await shown(page)).toEqual(expected);
  });

  // The button before a toggle's line is no place for the caret: every key that moves to the line's
  // start leaves it in the line's text, where the keys after it act. "|" is typed after each key.
  const around = (line: string) => [title("T"), p("before"), tg(line), p("after")];
  it.each<[string, unknown[], (page: Page) => Promise<void>, string[]]>([
    ["End then Home in a toggle's line puts the caret before its text", around("Details"), async (page) => {
      await caretIn(page, 2, "end");
      await page.keyboard.press("Home");
    }, ["title:T", "p:before", "toggle:|Details", "p:after"]],
    ["Home then Backspace at the start of a toggle after a paragraph joins its line to the paragraph", around("Details"), async (page) => {
      await caretIn(page, 2, "end");
      await page.keyboard.press("Home");
      await page.keyboard.press("Backspace");
    }, ["title:T", "p:before|Details", "p:after"]],
    ["Shift+Home from the end of a toggle's line selects its text", around("Details"), async (page) => {
      await caretIn(page, 2, "end");
      await page.keyboard.press("Shift+Home");
    }, ["title:T", "p:before", "toggle:|", "p:after"]],
    ["Home in an empty toggle's line", around(""), async (page) => {
      await caretIn(page, 1, "end");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Home");
    }, ["title:T", "p:before", "toggle:|", "p:after"]],
    ["ArrowDown from the start of the block before a toggle", around("Details"), async (page) => {
      await caretIn(page, 1, "start");
      await page.keyboard.press("ArrowDown");
    }, ["title:T", "p:before", "toggle:|Details", "p:after"]],
    ["Home in an open toggle's line", [title("T"), tg("Details"), p("inside", { indent: 1 })], async (page) => {
      await page.getByRole("button", { name: "Open toggle" }).click();
      await page.getByRole("button", { name: "Close toggle" }).waitFor();
      await caretIn(page, 1, "end");
      await page.keyboard.press("Home");
    }, ["title:T", "toggle:|Details", "p:inside /1"]],
  ])("%s", async (_, note, act, expected) => {
    const page = await editorWith(note);
    await act(page);
    await page.keyboard.type("|");
    await eventually(async () => JSON.stringify(await shown(page)) === JSON.stringify(expected), 3_000).catch(() => undefined);
    expect(await shown(page)).toEqual(expected);
  });
});

describe("menus", () => {
  it("the slash menu filters, says when nothing matches, and inserts in place of an empty paragraph", async () => {
    const page = await editorWith([title("T"), p("")]);
    await caretIn(page, 1, "end");
    await page.keyboard.type("/zzzq");
    await page.getByText("No results").waitFor();
    await expect(page.getByText("Close menu").isVisible()).resolves.toBe(true);
    for (let i = 0; i < 5; i++) await page.keyboard.press("Backspace");
    await page.keyboard.type("/heading 2");
    await page.getByRole("option", { name: "Heading 2" }).first().waitFor();
    await page.keyboard.press("Enter");
    await page.keyboard.type("Sub");
    await eventually(async () => (await texts(page)).join("|") === "title:T|h2:Sub");
    expect(await page.locator(".note-slash-menu").count()).toBe(0);
  });

  it('a "/" inside a word opens no menu', async () => {
    const page = await editorWith([title("T"), p("and")]);
    await caretIn(page, 1, "end");
    await page.keyboard.type("/or");
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:and/or");
    expect(await page.locator(".note-slash-menu").count()).toBe(0);
  });

  it("Turn into from the toolbar over a selection changes the block, and list kinds get indent 1", async () => {
    const page = await editorWith([title("T"), p("hello")]);
    await caretIn(page, 1, "end");
    await page.keyboard.press("Shift+Home");
    await page.getByRole("button", { name: "Turn into" }).click();
    await page.getByRole("menuitem", { name: "Heading 3" }).click();
    await eventually(async () => (await value(page))[1].type === "h3");
    await caretIn(page, 1, "end");
    await page.keyboard.press("Shift+Home");
    await page.getByRole("button", { name: "Turn into" }).click();
    await page.getByRole("menuitem", { name: "Numbered list" }).click();
    await eventually(async () => {
      const b = (await value(page))[1] as Record<string, unknown>;
      return b.type === "p" && b.indent === 1 && b.listStyleType === "decimal";
    });
  });
});

/** The items of the open block menu, without those of its submenus. */
const blockMenuItems = (page: Page) => page.locator(".note-block-menu > [role='menuitem']").allTextContents();
const leaves = (b: { children: Array<Record<string, unknown>> }) => b.children;

/** Selects the last `n` characters of the block at `index` with the keyboard. */
async function selectEnd(page: Page, index: number, n: number) {
  await caretIn(page, index, "end");
  for (let i = 0; i < n; i++) await page.keyboard.press("Shift+ArrowLeft");
  await eventually(async () => (await page.evaluate(() => String(window.getSelection()).length)) === n);
}

describe("the block menu", () => {
  it("a right click on a text block offers Duplicate, Delete, Turn into and Color, each acting on that block", async () => {
    const page = await editorWith([title("T"), p("one"), { type: "p", children: [{ text: "tw" }, { text: "o", bold: true }] }]);
    const block = (i: number) => page.locator("[data-slate-editor='true'] > *").nth(i);
    await block(0).click({ button: "right" });
    expect(await page.locator(".note-block-menu").count()).toBe(0);

    await block(2).click({ button: "right" });
    expect(await blockMenuItems(page)).toEqual(["Duplicate", "Delete", "Turn into", "Color"]);
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:one|p:two|p:two");
    expect(await page.locator(".note-block-menu").count()).toBe(0);

    await block(1).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Turn into" }).click();
    await page.getByRole("menu", { name: "Turn into" }).getByRole("menuitem", { name: "Heading 2" }).click();
    await eventually(async () => (await texts(page)).join("|") === "title:T|h2:one|p:two|p:two");

    // The whole block is coloured, every leaf of it, though the caret was elsewhere.
    await caretIn(page, 1, "start");
    await block(3).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Color", exact: true }).click();
    await page.getByRole("menuitem", { name: "Red background" }).click();
    await eventually(async () => leaves((await value(page))[3]).every((c) => c.backgroundColor === "rgb(253, 235, 236)"));
    expect(leaves((await value(page))[2]).some((c) => c.backgroundColor)).toBe(false);
    expect(leaves((await value(page))[3])).toContainEqual({ text: "o", bold: true, backgroundColor: "rgb(253, 235, 236)" });

    await block(2).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await eventually(async () => (await texts(page)).join("|") === "title:T|h2:one|p:two");
    expect(await page.locator(".note-block-menu").count()).toBe(0);
  });

  it("a right click on an image offers Caption, Align, Duplicate and Delete; Escape and a click elsewhere close it", async () => {
    const img = { type: "img", url: "https://cdn.example/cat.png", children: [{ text: "" }] };
    const page = await editorWith([title("T"), img, p("after")]);
    const media = page.locator(".note-media").first();
    await media.click({ button: "right" });
    expect(await blockMenuItems(page)).toEqual(["Caption", "Align", "Duplicate", "Delete"]);
    await page.getByRole("menuitem", { name: "Caption" }).click();
    await page.getByRole("textbox", { name: "Caption" }).fill("A cat");
    await page.keyboard.press("Enter");
    await eventually(async () => JSON.stringify(((await value(page))[1] as Record<string, unknown>).caption) === JSON.stringify([{ text: "A cat" }]));
    await page.locator("figcaption", { hasText: "A cat" }).waitFor();

    await media.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Align" }).click();
    await page.getByRole("menuitem", { name: "Center" }).click();
    await eventually(async () => ((await value(page))[1] as Record<string, unknown>).align === "center");
    expect(await media.getAttribute("data-align")).toBe("center");

    await media.click({ button: "right" });
    await page.keyboard.press("Escape");
    await eventually(async () => (await page.locator(".note-block-menu").count()) === 0);
    await media.click({ button: "right" });
    await page.locator("[data-slate-editor='true'] > *").nth(0).click();
    await eventually(async () => (await page.locator(".note-block-menu").count()) === 0);
    expect((await value(page)).map((b) => b.type)).toEqual(["title", "img", "p"]);

    await media.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:after");
  });
});

describe("the floating toolbar's second row", () => {
  it("Mark as equation turns the selected text into an inline equation drawn in place", async () => {
    const page = await editorWith([title("T"), p("area is x^2")]);
    await selectEnd(page, 1, 3);
    await page.getByRole("button", { name: "Mark as equation" }).click();
    await eventually(async () => (await value(page))[1].children.some((c) => c.type === "inline_equation"));
    const block = (await value(page))[1];
    const equations = block.children.filter((c) => c.type === "inline_equation");
    expect(equations).toHaveLength(1);
    expect(equations[0]).toMatchObject({ texts: ["x^2"], children: [{ text: "" }] });
    expect(block.children.map((c) => c.text ?? "").join("")).toBe("area is ");
    await page.locator(".note-inline-equation math").waitFor();
  });

  it("More opens the block menu for the selection's block, and is hidden while whole blocks are selected", async () => {
    const page = await editorWith([title("T"), p("first"), p("second")]);
    await selectEnd(page, 2, 3);
    await page.getByRole("button", { name: "More" }).click();
    expect(await blockMenuItems(page)).toEqual(["Duplicate", "Delete", "Turn into", "Color"]);
    expect(await page.getByRole("toolbar", { name: "Formatting" }).count()).toBe(0);
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:first|p:second|p:second");

    await caretIn(page, 1, "end");
    await page.keyboard.press("Shift+Home");
    await page.getByRole("button", { name: "Mark as equation" }).waitFor();
    expect(await page.getByRole("button", { name: "More" }).count()).toBe(0);
  });
});

describe("the toolbar's Link", () => {
  const block = (page: Page, i: number) => page.locator("[data-slate-editor='true'] > *").nth(i);
  const linkForm = (page: Page) => page.locator("form[aria-label='Link']");

  it("links the text selected with quick keys on a slow machine, and returns to the editor", async () => {
    const page = await editorWith([title("T"), p("read the docs today"), p("write to me")]);
    // A slow page: the editor reads the page's selection late, and must not write an older one
    // back over the keys pressed meanwhile.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 8 });
    await caretIn(page, 1, "end");
    for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowLeft");
    for (let i = 0; i < 4; i++) await page.keyboard.press("Shift+ArrowLeft");
    await page.getByRole("button", { name: "Link", exact: true }).click();
    await page.getByRole("textbox", { name: "Link address" }).waitFor();
    await page.keyboard.type("example.com/docs");
    await page.keyboard.press("Enter");
    await eventually(async () => (await value(page))[1].children.some((c) => c.type === "a"), 20_000);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    const linked = (await value(page))[1].children;
    expect(linked).toMatchObject([{ text: "read the " }, { type: "a", url: "https://example.com/docs", children: [{ text: "docs" }] }, { text: " today" }]);
    expect(linked).toHaveLength(3);
    expect(await block(page, 1).locator("a").getAttribute("href")).toBe("https://example.com/docs");
    expect(await linkForm(page).count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-slate-editor"))).toBe("true");

    // A script address is refused and changes nothing; a mail address becomes a mail link.
    await caretIn(page, 2, "end");
    await page.keyboard.press("Shift+ArrowLeft");
    await page.keyboard.press("Shift+ArrowLeft");
    await page.getByRole("button", { name: "Link", exact: true }).click();
    await page.keyboard.type("javascript:alert(1)");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").filter({ hasText: "Enter a web address or an e-mail address." }).waitFor();
    expect((await value(page))[2].children).toEqual([{ text: "write to me" }]);
    await page.getByRole("textbox", { name: "Link address" }).fill("me@example.com");
    await page.keyboard.press("Enter");
    await eventually(async () => (await value(page))[2].children.some((c) => c.type === "a"));
    expect((await value(page))[2].children).toMatchObject([{ text: "write to " }, { type: "a", url: "mailto:me@example.com", children: [{ text: "me" }] }, { text: "" }]);
  });

  it("Escape closes the form with the selection kept; a stored script link is shown without an address", async () => {
    const scripted = { type: "p", children: [{ text: "see " }, { type: "a", url: "javascript:alert(1)", children: [{ text: "bad" }] }, { text: "" }] };
    const page = await editorWith([title("T"), p("keep this"), scripted]);
    await block(page, 2).locator("a", { hasText: "bad" }).waitFor();
    expect(await block(page, 2).locator("a").getAttribute("href")).toBeNull();
    await caretIn(page, 1, "end");
    for (let i = 0; i < 4; i++) await page.keyboard.press("Shift+ArrowLeft");
    await page.getByRole("button", { name: "Link", exact: true }).click();
    await page.keyboard.type("nothing");
    await page.keyboard.press("Escape");
    await eventually(async () => (await linkForm(page).count()) === 0);
    await page.keyboard.type("that");
    await eventually(async () => (await texts(page))[1] === "p:keep that");
  });
});

describe("drag handles", () => {
  const blocks = (page: Page) => page.locator("[data-slate-editor='true'] [data-slate-node='element']");
  const handle = (page: Page) => page.locator(".note-drag-handle");

  /** Drags block `from` by its handle to the top or bottom edge of block `to`, as a pointer does,
   * and drops it there once the drop line shows (or at once where none may show). */
  async function drag(page: Page, from: number, to: number, edge: "top" | "bottom", line = true) {
    await blocks(page).nth(from).hover();
    const grip = await handle(page).boundingBox();
    const target = await blocks(page).nth(to).boundingBox();
    if (!grip || !target) throw new Error("no handle or target");
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + 60, edge === "top" ? target.y + 3 : target.y + target.height - 3, { steps: 10 });
    if (line) await page.locator(".note-drop-line").waitFor();
    else await eventually(async () => (await page.locator(".note-drop-line").count()) === 0);
    await page.mouse.up();
  }

  it("a block dragged by its handle lands where its line shows, and nothing lands before the title", async () => {
    const page = await editorWith([title("T"), p("one"), p("two"), p("three")]);
    // The handle is the hovered block's, and the title has none.
    await blocks(page).nth(0).hover();
    expect(await handle(page).count()).toBe(0);
    await blocks(page).nth(2).hover();
    const grip = await handle(page).boundingBox();
    const two = await blocks(page).nth(2).boundingBox();
    expect(grip && two && Math.abs(grip.y - two.y) < 2 && grip.x < two.x).toBe(true);

    await drag(page, 1, 3, "bottom");
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:two|p:three|p:one");
    await drag(page, 3, 1, "top");
    await eventually(async () => (await texts(page)).join("|") === "title:T|p:one|p:two|p:three");
    // Over the title there is no line, and a drop there changes nothing.
    await drag(page, 2, 0, "top", false);
    expect((await texts(page)).join("|")).toBe("title:T|p:one|p:two|p:three");
    expect(await page.locator(".note-drop-line").count()).toBe(0);
  });

  it("files dropped on a block land where its line shows, and files dropped on the title right after it", async () => {
    const page = await editorWith([title("T"), p("one"), p("two"), p("three")]);
    // What the browser fires for files dragged from another application and dropped at a point.
    const dropFile = (index: number, name: string, edge: "top" | "bottom") =>
      page.evaluate(
        ([i, n, e]) => {
          const block = document.querySelectorAll("[data-slate-editor='true'] [data-slate-node='element']")[i as number] as HTMLElement;
          const box = block.getBoundingClientRect();
          const at = { clientX: box.left + 10, clientY: e === "top" ? box.top + 2 : box.bottom - 2 };
          const transfer = new DataTransfer();
          transfer.items.add(new File(["x"], n as string, { type: "text/plain" }));
          for (const type of ["dragenter", "dragover", "dragover", "drop"]) block.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true, ...at }));
        },
        [index, name, edge] as const,
      );
    const files = async () => (await value(page)).flatMap((b, i) => (b.type === "file" ? [`${i}:${(b as unknown as { name: string }).name}`] : []));
    await dropFile(2, "a.txt", "bottom");
    await eventually(async () => (await files()).length === 1);
    await dropFile(0, "b.txt", "bottom");
    await eventually(async () => (await files()).length === 2);
    expect(await files()).toEqual(["1:b.txt", "4:a.txt"]);
    expect(await h(page, "(h) => h.state.uploads.map((u) => u.filename)")).toEqual(["a.txt", "b.txt"]);
  });
});

describe("media upload", () => {
  const file = (name: string, size: number, mimeType = "image/png") => ({ name, mimeType, buffer: Buffer.alloc(size, 1) });
  const toast = (page: Page, text: string) => page.getByText(text).first().waitFor({ timeout: 5000 });

  it("refuses 17 files, an 11 MB file and any upload offline, and changes nothing", async () => {
    const page = await editorWith([title("T"), p("")]);
    const input = page.locator("input[aria-label='Upload image']");
    await input.setInputFiles(Array.from({ length: 17 }, (_, i) => file(`f${i}.png`, 10)));
    await toast(page, "You can upload up to 16 files at a time.");
    await input.setInputFiles([file("big.png", 11 * 1024 * 1024)]);
    await toast(page, "big.png: File is too large. Max is 10.0 MB.");
    await input.setInputFiles([file("note.txt", 10, "text/plain")]);
    await toast(page, "note.txt: Unsupported image file type.");
    await h(page, "(h) => { h.state.online = false; }");
    await input.setInputFiles([file("small.png", 10)]);
    await toast(page, "You are offline. Please reconnect to continue.");
    expect(await h(page, "(h) => h.state.uploads.length")).toBe(0);
    expect(await texts(page)).toEqual(["title:T", "p:"]);
  });

  it("an uploaded image is saved by its canonical address; a failed one keeps its placeholder, says why, and is retried or removed", async () => {
    const page = await editorWith([title("T"), p("")]);
    await caretIn(page, 1, "end");
    const input = page.locator("input[aria-label='Upload image']");
    await input.setInputFiles([file("cat.png", 100)]);
    await eventually(async () => (await value(page)).some((b) => b.type === "img"));
    const img = (await value(page)).find((b) => b.type === "img") as unknown as Record<string, string>;
    expect(img.canonicalSrc).toBe("https://cdn.example/cat.png");
    expect(await page.locator(".note-media img").getAttribute("src")).toBe("https://zarn.convex.site/v1/workspaces/w1/notes/n1/image?url=https%3A%2F%2Fcdn.example%2Fcat.png");
    expect(await h(page, "(h) => h.state.uploads")).toEqual([{ filename: "cat.png", contentType: "image/png" }]);

    await h(page, "(h) => { h.state.failUpload = 'The storage is full'; }");
    await input.setInputFiles([file("dog.png", 100), file("owl.png", 100)]);
    await page.getByText("Uploading dog.png").waitFor();
    await toast(page, "dog.png: The storage is full");
    const failed = page.locator(".note-upload [data-upload-state='failed']");
    await eventually(async () => (await failed.count()) === 2);
    await page.locator(".note-upload").filter({ hasText: "dog.png" }).getByRole("alert").filter({ hasText: "dog.png: The storage is full" }).waitFor();
    // Placeholders are never saved.
    expect((await value(page)).map((b) => b.type)).toEqual(["title", "p", "img"]);

    await h(page, "(h) => { h.state.failUpload = null; }");
    await page.locator(".note-upload").filter({ hasText: "dog.png" }).getByRole("button", { name: "Retry" }).click();
    await page.locator(".note-upload").filter({ hasText: "owl.png" }).getByRole("button", { name: "Remove" }).click();
    await eventually(async () => (await value(page)).filter((b) => b.type === "img").length === 2);
    await eventually(async () => (await page.locator(".note-upload").count()) === 0);
    const images = (await value(page)).filter((b) => b.type === "img").map((b) => (b as unknown as { canonicalSrc: string }).canonicalSrc);
    expect(images.sort()).toEqual(["https://cdn.example/cat.png", "https://cdn.example/dog.png"]);
  });

  it("a file upload shows how much of it is sent until it is in the note", async () => {
    const page = await editorWith([title("T"), p("")]);
    await caretIn(page, 1, "end");
    await h(page, "(h) => { h.state.holdUploads = true; }");
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["minutes"], "minutes.txt", { type: "text/plain" }));
      document.querySelector("[data-slate-editor='true']")?.dispatchEvent(new InputEvent("beforeinput", { inputType: "insertFromPaste", dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    const bar = page.getByRole("progressbar", { name: "Uploading minutes.txt" });
    await eventually(async () => (await bar.getAttribute("value")) === "40");
    await page.getByText("Uploading minutes.txt… 40%").waitFor();
    await h(page, "(h) => h.releaseUploads()");
    await eventually(async () => (await value(page)).some((b) => b.type === "file"));
    expect((await value(page)).find((b) => b.type === "file")).toMatchObject({ canonicalSrc: "https://cdn.example/minutes.txt" });
    expect(await page.locator(".note-upload").count()).toBe(0);
  });
});

/** What the browser fires for a paste into an editable region. */
const paste = (page: Page, data: Record<string, string>) =>
  page.evaluate((entries) => {
    const transfer = new DataTransfer();
    for (const [type, text] of Object.entries(entries)) transfer.setData(type, text);
    document.querySelector("[data-slate-editor='true']")?.dispatchEvent(new InputEvent("beforeinput", { inputType: "insertFromPaste", dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, data);

describe("copying", () => {
  it("writes the selection as Markdown beside the editor's own fragment and HTML", async () => {
    const page = await editorWith([title("T"), { type: "p", children: [{ text: "bold words", bold: true }] }]);
    await caretIn(page, 1, "end");
    await page.keyboard.press("Shift+Home");
    const copied = await page.evaluate(() => {
      const transfer = new DataTransfer();
      document.querySelector("[data-slate-editor='true']")?.dispatchEvent(new ClipboardEvent("copy", { clipboardData: transfer, bubbles: true, cancelable: true }));
      return Object.fromEntries(transfer.types.map((type) => [type, transfer.getData(type)]));
    });
    expect(copied["text/markdown"]).toBe("**bold words**");
    expect(copied["text/plain"]).toBe("**bold words**");
    expect(copied["text/html"]).toContain("bold words");
    expect(Object.keys(copied)).toContain("application/x-slate-fragment");
  });
});

describe("pasting", () => {
  it("pasted HTML loses scripts, handlers and script links before it enters the note", async () => {
    const page = await editorWith([title("T"), p("")]);
    await caretIn(page, 1, "end");
    await paste(page, {
      "text/html": `<p>safe <a href="javascript:alert(1)">bad</a><img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script> <a href="https://ok.example/">good</a></p>`,
      "text/plain": "safe bad good",
    });
    await eventually(async () => JSON.stringify(await value(page)).includes("safe"));
    const saved = JSON.stringify(await value(page));
    expect(saved).not.toMatch(/javascript:|onerror|<script|__pwned/);
    expect(saved).toContain("https://ok.example/");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it("Markdown text is read as the dialect in place of an empty paragraph; within 1500 ms of Ctrl+Shift+V it stays plain text", async () => {
    const page = await editorWith([title("T"), p(""), p("end")]);
    await caretIn(page, 1, "end");
    await paste(page, { "text/plain": "## Plan\n\n- [x] done\n\n| a | b |\n| --- | --- |\n| 1 | 2 |", "text/html": "<p>## Plan</p>" });
    await eventually(async () => (await value(page)).some((b) => b.type === "table"));
    const blocks = await value(page);
    expect(blocks.map((b) => b.type)).toEqual(["title", "h2", "p", "table", "p"]);
    expect(blocks[2]).toMatchObject({ listStyleType: "todo", checked: true, children: [{ text: "done" }] });
    const cells = (row: string[], type: string) => ({ type: "tr", children: row.map((t) => ({ type, children: [{ type: "p", children: [{ text: t }] }] })) });
    expect(blocks[3]).toMatchObject({ type: "table", children: [cells(["a", "b"], "th"), cells(["1", "2"], "td")] });

    await caretIn(page, 4, "end");
    await page.keyboard.press("Control+Shift+V");
    await paste(page, { "text/plain": "# Not a heading", "text/html": "<h1>Not a heading</h1>" });
    await eventually(async () => (await texts(page)).at(-1) === "p:end# Not a heading");
    expect((await value(page)).filter((b) => b.type === "h1")).toHaveLength(0);
  });

  it("HTML from another application is read into blocks, its marks, links and lists kept", async () => {
    const page = await editorWith([title("T"), p("")]);
    await caretIn(page, 1, "end");
    await paste(page, { "text/html": `<h3>Agenda</h3><ul><li><b>first</b> item</li><li><a href="https://x.test/">second</a></li></ul>`, "text/plain": "Agenda first item second" });
    await eventually(async () => (await value(page)).some((b) => b.type === "h3"));
    const blocks = await value(page);
    expect(blocks.slice(1)).toMatchObject([
      { type: "h3", children: [{ text: "Agenda" }] },
      { type: "p", indent: 1, listStyleType: "disc", children: [{ bold: true, text: "first" }, { text: " item" }] },
      { type: "p", indent: 1, listStyleType: "disc", children: [{ text: "" }, { type: "a", url: "https://x.test/", children: [{ text: "second" }] }, { text: "" }] },
    ]);
  });
});

describe("an outside value in a read-only note", () => {
  it("touches the one changed block of a 2,000-block note, whatever ids the editor gave its blocks", async () => {
    // Stored without block ids, as notes made elsewhere are: the editor gives its blocks ids of its own.
    const blocks = [title("Big"), ...Array.from({ length: 1999 }, (_, i) => p(`Block ${i + 1}`))];
    const page = await editorWith(blocks, { editable: false, isViewOnly: true });
    await page.getByText("Block 1999", { exact: true }).waitFor({ state: "attached" });
    await page.evaluate(() => {
      const root = document.querySelector("[data-slate-editor='true']") as HTMLElement;
      // The outermost block element a node lies in, or the first one it holds.
      const blockOf = (node: Node): Element | null => {
        let el = node instanceof Element ? node : node.parentElement;
        let outer: Element | null = null;
        for (; el && el !== root; el = el.parentElement) if (el.matches("[data-slate-node='element']")) outer = el;
        return outer ?? (node instanceof Element ? node.querySelector("[data-slate-node='element']") : null);
      };
      const touched = new Set<string>();
      const note = (node: Node) => {
        const block = blockOf(node);
        touched.add(block ? (block.textContent ?? "") : `outside:${node.nodeName}`);
      };
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === "childList" && (r.addedNodes.length || r.removedNodes.length)) {
            r.addedNodes.forEach(note);
            r.removedNodes.forEach(note);
          } else note(r.target);
        }
      }).observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
      (window as unknown as { __touched: Set<string> }).__touched = touched;
    });
    const next = blocks.map((b, i) => (i === 1000 ? p("Block 1000 changed") : b));
    await h(page, "(h, c, o) => h.mountEditor(c, o)", next, { editable: false, isViewOnly: true });
    await page.getByText("Block 1000 changed", { exact: true }).waitFor({ state: "attached" });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await page.evaluate(() => [...(window as unknown as { __touched: Set<string> }).__touched].sort())).toEqual(["Block 1000", "Block 1000 changed"]);
    expect((await texts(page)).slice(999, 1002)).toEqual(["p:Block 999", "p:Block 1000 changed", "p:Block 1001"]);
    expect(await value(page)).toHaveLength(2000);
  });
});

describe("a long note", () => {
  const long = () => [title("Long"), ...Array.from({ length: 1999 }, (_, i) => p(`Block ${i + 1}`))];

  it("paints a screenful first with the whole note in its value; a selection past the drawn blocks draws them at once", async () => {
    const page = await openHarness();
    // What the first paint holds: the editor's first mutations are seen before the browser paints.
    await page.evaluate(() => {
      const w = window as unknown as { __first?: { drawn: number; pending: number } };
      new MutationObserver((_, observer) => {
        const editor = document.querySelector("[data-slate-editor='true']");
        if (!editor) return;
        observer.disconnect();
        w.__first = { drawn: editor.querySelectorAll("[data-slate-node='element']").length, pending: editor.querySelectorAll("[data-note-pending]").length };
      }).observe(document.body, { childList: true, subtree: true });
    });
    await h(page, "(h, c) => h.mountEditor(c)", long());
    const first = await page.waitForFunction(() => (window as unknown as { __first?: unknown }).__first).then((r) => r.jsonValue() as Promise<{ drawn: number; pending: number }>);
    expect(first.drawn).toBeGreaterThanOrEqual(40);
    expect(first.drawn).toBeLessThan(2000);
    expect(first.pending).toBeGreaterThan(0);
    await eventually(async () => (await h<unknown[] | undefined>(page, "(h) => h.value()"))?.length === 2000);

    await page.getByText("Block 1", { exact: true }).click();
    expect(await page.locator("[data-note-pending]").count()).toBeGreaterThan(0);
    await page.keyboard.press("Control+A");
    // The page's selection is the editor's: it reaches the last block.
    await eventually(async () => (await page.evaluate(() => window.getSelection()?.toString() ?? "")).endsWith("Block 1999"));
    expect(await page.locator("[data-note-pending]").count()).toBe(0);
  });

  it("walks no other block's nodes for a key typed into it", async () => {
    const page = await editorWith(long());
    await page.getByText("Block 1999", { exact: true }).waitFor({ state: "attached" });
    await page.getByText("Block 1000", { exact: true }).click();
    await page.keyboard.press("End");
    // Every step from a node to its next sibling inside the note, while one key is handled and drawn.
    await page.evaluate(() => {
      const w = window as unknown as { __steps: number; __counting: boolean };
      const root = document.querySelector("[data-slate-editor='true']") as HTMLElement;
      const real = Object.getOwnPropertyDescriptor(Node.prototype, "nextSibling")!;
      w.__steps = 0;
      w.__counting = true;
      Object.defineProperty(Node.prototype, "nextSibling", {
        configurable: true,
        get(this: Node) {
          if (w.__counting && root.contains(this)) w.__steps++;
          return real.get!.call(this);
        },
      });
    });
    await page.keyboard.type("!");
    await eventually(async () => (await texts(page))[1000] === "p:Block 1000!");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const steps = await page.evaluate(() => {
      const w = window as unknown as { __steps: number; __counting: boolean };
      w.__counting = false;
      return w.__steps;
    });
    expect(steps).toBeLessThan(200);
    // Still an editable element to the page and its caret where it was.
    await page.keyboard.type("?");
    await eventually(async () => (await texts(page))[1000] === "p:Block 1000!?");
    expect(await page.evaluate(() => (document.querySelector("[data-slate-editor='true']") as HTMLElement).isContentEditable)).toBe(true);
  });

  it("is told of a burst of keys once per frame, and of the last change at once when the editor goes", async () => {
    const page = await editorWith(long().slice(0, 200));
    await page.getByText("Block 199", { exact: true }).waitFor();
    await page.getByText("Block 1", { exact: true }).click();
    await page.keyboard.press("End");
    // The frame each change is told in.
    await page.evaluate(() => {
      const w = window as unknown as { __harness: Harness; __toldIn: number[] };
      let frame = 0;
      const tick = () => {
        frame++;
        requestAnimationFrame(tick);
      };
      tick();
      w.__toldIn = [];
      const changes = w.__harness.state.changes as unknown[];
      const push = changes.push.bind(changes);
      changes.push = (...c: unknown[]) => (w.__toldIn.push(frame), push(...c));
    });
    const cdp = await page.context().newCDPSession(page);
    const typed = "quick burst";
    const keys = [...typed].map((ch) => (ch === " " ? { key: " ", code: "Space", windowsVirtualKeyCode: 32 } : { key: ch, code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0) }));
    await Promise.all(
      keys.flatMap((key, i) => [cdp.send("Input.dispatchKeyEvent", { type: "keyDown", text: typed[i], unmodifiedText: typed[i], ...key }), cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...key })]),
    );
    const lastText = () => h<string | undefined>(page, "(h) => h.state.changes.at(-1)?.text");
    await eventually(async () => (await lastText())?.includes(`Block 1${typed}`) === true);
    const toldIn = await page.evaluate(() => (window as unknown as { __toldIn: number[] }).__toldIn);
    expect(new Set(toldIn).size).toBe(toldIn.length);

    // Inserted and gone within one task: no frame comes between.
    const gone = await h<{ toldBefore: boolean; toldAfter: boolean }>(
      page,
      `async (h) => {
        const told = () => h.state.changes.some((c) => c.text.includes("last words"));
        h.state.editor.insertNodes({ type: "p", children: [{ text: "last words" }] });
        for (let i = 0; i < 5; i++) await Promise.resolve();
        const toldBefore = told();
        h.unmount();
        return { toldBefore, toldAfter: told() };
      }`,
    );
    expect(gone).toEqual({ toldBefore: false, toldAfter: true });
  });
});

describe("search within a note", () => {
  it("Ctrl+F counts matches across leaves, moves with Enter and clears on Escape", async () => {
    const page = await editorWith([title("T"), { type: "p", children: [{ text: "ap" }, { text: "ple", bold: true }, { text: " Apple" }] }, p("pineapple")]);
    await caretIn(page, 1, "end");
    await page.keyboard.press("Control+F");
    await expect(page.getByRole("status").filter({ hasText: "0 of 0" }).isVisible()).resolves.toBe(true);
    await page.keyboard.type("apple");
    await page.getByText("1 of 3").waitFor();
    await page.keyboard.press("Enter");
    await page.getByText("2 of 3").waitFor();
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.press("Shift+Enter");
    await page.getByText("3 of 3").waitFor();
    await page.keyboard.press("Escape");
    await eventually(async () => (await page.locator(".note-search-hit").count()) === 0);
    expect(await page.locator(".note-search").count()).toBe(0);
  });
});
