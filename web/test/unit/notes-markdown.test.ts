// The notes' Markdown dialect both ways, and its Markdown detection.

import { describe, expect, it } from "vitest";
import { looksLikeMarkdown } from "../../src/notes/markdown/detect";
import { readPaste } from "../../src/notes/markdown/paste";
import type { ElementNode } from "../../src/notes/markdown/nodes";
import { markdownToBlocks } from "../../src/notes/markdown/read";
import { blocksToMarkdown } from "../../src/notes/markdown/write";

const p = (text: string, extra: Record<string, unknown> = {}): ElementNode => ({ type: "p", ...extra, children: [{ text }] });
const cell = (type: "th" | "td", text: string) => ({ type, children: [p(text)] });

const kBlueBg = "rgb(219, 234, 254)";

// Each case: the blocks, the Markdown they are written as (or a part of it), and they read back equal.
const kRoundTrips: Array<[string, ElementNode[], string | RegExp]> = [
  [
    "marks and inline colours",
    [
      {
        type: "p",
        children: [
          { text: "plain " },
          { text: "bold", bold: true },
          { text: " " },
          { text: "it", italic: true },
          { text: " " },
          { text: "gone", strikethrough: true },
          { text: " " },
          { text: "x()", code: true },
          { text: " " },
          { text: "under", underline: true },
          { text: " " },
          { text: "red", color: "rgb(190, 55, 55)" },
          { text: " " },
          { text: "hi", backgroundColor: "rgb(254, 249, 195)" },
        ],
      },
    ],
    'plain **bold** *it* ~~gone~~ `x()` <span underline="true">under</span> <span color="red">red</span> <span color="yellow_bg">hi</span>',
  ],
  ["a block coloured with the blue background", [{ ...p("Coloured"), notionColor: "blue_bg", backgroundColor: kBlueBg }], 'Coloured {color="blue_bg"}'],
  [
    "a toggle with two indented children, inside a details block",
    [{ type: "toggle", children: [{ text: "Open me" }] }, p("first child", { indent: 1 }), p("second child", { indent: 1, listStyleType: "disc" })],
    "<details>\n<summary>Open me</summary>\n\tfirst child\n\n\t- second child\n</details>",
  ],
  [
    "a coloured toggle with a nested toggle",
    [
      { type: "toggle", notionColor: "green", color: "rgb(39, 124, 112)", children: [{ text: "Outer" }] },
      { type: "toggle", indent: 1, children: [{ text: "Inner" }] },
      p("deepest", { indent: 2 }),
    ],
    '<details color="green">\n<summary>Outer</summary>\n\t<details>\n\t<summary>Inner</summary>\n\t\tdeepest\n\t</details>\n</details>',
  ],
  [
    "a table with a header row",
    [
      {
        type: "table",
        children: [
          { type: "tr", children: [cell("th", "Name"), cell("th", "Age")] },
          { type: "tr", children: [cell("td", "Ada"), cell("td", "36")] },
        ],
      },
    ],
    /\| Name \| Age \|\n\| -+ \| -+ \|\n\| Ada +\| 36 +\|/,
  ],
  [
    "tasks, bullets and numbers, nested three deep (four blanks written as a tab)",
    [
      p("done", { indent: 1, listStyleType: "todo", checked: true }),
      p("open", { indent: 1, listStyleType: "todo", checked: false }),
      p("nested", { indent: 2, listStyleType: "disc" }),
      p("deeper", { indent: 3, listStyleType: "disc" }),
      p("spacer"),
      p("third", { indent: 1, listStyleType: "decimal", listStart: 3 }),
      p("fourth", { indent: 1, listStyleType: "decimal" }),
    ],
    "- [x] done\n- [ ] open\n  - nested\n\t- deeper\n\nspacer\n\n3. third\n4. fourth",
  ],
  [
    "maths, block and inline",
    [
      { type: "equation", texts: ["E = mc^2"], children: [{ text: "" }] },
      { type: "p", children: [{ text: "area " }, { type: "inline_equation", texts: ["\\pi r^2"], children: [{ text: "" }] }] },
    ],
    "$$\nE = mc^2\n$$\n\narea $\\pi r^2$",
  ],
  [
    "a callout with its icon and colour",
    [{ type: "callout", icon: "💡", notionColor: "yellow_bg", backgroundColor: "rgb(254, 249, 195)", children: [p("Remember this")] }],
    '<callout icon="💡" color="yellow_bg">\n\tRemember this\n</callout>',
  ],
  [
    "a callout with an icon image",
    [{ type: "callout", icon: "💡", notionIconUrl: "https://x.test/i.png", children: [p("Look")] }],
    '<callout icon="💡">\n\t<img src="https://x.test/i.png" alt="https://x.test/i.png" width="40px" />\n\tLook\n</callout>',
  ],
  [
    "headings, a quote, code, a rule, a link and text with tag-like characters",
    [
      { type: "h2", children: [{ text: "Section" }] },
      { type: "blockquote", children: [{ text: "quoted" }] },
      {
        type: "code_block",
        lang: "ts",
        children: [
          { type: "code_line", children: [{ text: "const a = 1;" }] },
          { type: "code_line", children: [{ text: "    indented();" }] },
        ],
      },
      { type: "hr", children: [{ text: "" }] },
      { type: "p", children: [{ text: "see " }, { type: "a", url: "https://example.com/x", children: [{ text: "here" }] }] },
      p("a < b and {braces}"),
    ],
    "```ts\nconst a = 1;\n    indented();\n```",
  ],
  [
    "media, a table of contents and columns",
    [
      { type: "toc", children: [{ text: "" }] },
      { type: "audio", url: "https://files.test/a.mp3", children: [{ text: "" }] },
      {
        type: "column_group",
        children: [
          { type: "column", children: [p("left")] },
          { type: "column", children: [p("right")] },
        ],
      },
    ],
    '<table_of_contents/>\n\n<audio src="https://files.test/a.mp3"></audio>\n\n<columns>\n\t<column>\n\t\tleft\n\t</column>\n\t<column>\n\t\tright\n\t</column>\n</columns>',
  ],
];

describe("the dialect's round trip", () => {
  it.each(kRoundTrips)("%s", (_name, blocks, written) => {
    const markdown = blocksToMarkdown(blocks);
    if (typeof written === "string") expect(markdown).toContain(written);
    else expect(markdown).toMatch(written);
    expect(markdownToBlocks(markdown)).toEqual(blocks);
  });

  it("writes a title as a top heading and drops empty paragraphs", () => {
    expect(blocksToMarkdown([{ type: "title", children: [{ text: "My note" }] }, p(""), p("body")])).toBe("# My note\n\nbody");
  });
});

describe("reading the dialect", () => {
  it.each<[string, string, ElementNode[]]>([
    [
      "a bulleted item ending with the toggle marker becomes a toggle",
      "- Heads up\u2063\n\n  inside",
      [{ type: "toggle", children: [{ text: "Heads up" }] }, p("inside", { indent: 1 })],
    ],
    [
      "a bulleted item whose content holds a callout with an icon image becomes a toggle",
      '- Tips\n\n  <callout icon="💡">\n    <img src="https://x.test/i.png" />\n    Body\n  </callout>',
      [
        { type: "toggle", children: [{ text: "Tips" }] },
        { type: "callout", icon: "💡", notionIconUrl: "https://x.test/i.png", indent: 1, children: [p("Body")] },
      ],
    ],
    [
      "trailing attributes colour a heading",
      '## Plan {color="red"}',
      [{ type: "h2", notionColor: "red", color: "rgb(190, 55, 55)", children: [{ text: "Plan" }] }],
    ],
    [
      "a span with an inline style maps to the palette",
      '<span style="color: rgb(59, 109, 178)">blue</span>',
      [{ type: "p", children: [{ text: "blue", color: "rgb(59, 109, 178)" }] }],
    ],
    [
      "a heading marked as a toggle takes the deeper lines after it",
      '### Details {toggle="true" color="blue"}\n\tinside\n\n\t- item\nafter',
      [
        { type: "toggle", notionColor: "blue", color: "rgb(59, 109, 178)", children: [{ text: "Details" }] },
        p("inside", { indent: 1 }),
        p("item", { indent: 1, listStyleType: "disc" }),
        p("after"),
      ],
    ],
    [
      "the line after a details block stays outside the toggle",
      "<details>\n<summary>S</summary>\n\tin\n</details>\nafter",
      [{ type: "toggle", children: [{ text: "S" }] }, p("in", { indent: 1 }), p("after")],
    ],
    ["CRLF line ends", "one\r\n\r\ntwo", [p("one"), p("two")]],
    [
      "a page tag becomes a link",
      '<page url="https://app.test/p/1">Roadmap</page>',
      [{ type: "p", children: [{ type: "a", url: "https://app.test/p/1", children: [{ text: "Roadmap" }] }] }],
    ],
    ["a leading emoji becomes a callout's icon", "<callout>\n\t🔥 Hot\n</callout>", [{ type: "callout", icon: "🔥", children: [p("Hot")] }]],
    ["an unbalanced brace still reads as text", "costs {5", [p("costs {5")]],
  ])("%s", (_name, markdown, blocks) => {
    expect(markdownToBlocks(markdown)).toEqual(blocks);
  });

  it("a bulleted item holding a callout without an icon image stays a bulleted item", () => {
    const blocks = markdownToBlocks('- plain\n\n  <callout icon="💡">\n    Body\n  </callout>');
    expect(blocks[0]).toEqual(p("plain", { indent: 1, listStyleType: "disc" }));
    expect(blocks.map((b) => b.type)).toEqual(["p", "callout"]);
  });

  it("answers nothing for blank input", () => {
    expect(markdownToBlocks("  \n\n")).toEqual([]);
  });
});

describe("Markdown detection for pastes", () => {
  it.each<[string, boolean]>([
    ["# Heading\nbody", true],
    ["- item", true],
    ["1. first", true],
    ["- [ ] task", true],
    ["| a | b |", true],
    ["```\ncode\n```", true],
    ["<details>\n<summary>x</summary>", true],
    ["some **bold** words", true],
    ["a [link](https://x.test)", true],
    ["Just a sentence, nothing more.", false],
    ["price: 5 - 3 = 2", false],
    ["   ", false],
  ])("%j → %s", (text, expected) => {
    expect(looksLikeMarkdown(text)).toBe(expected);
  });
});

describe("reading a paste", () => {
  const html = () => [{ type: "p", children: [{ text: "from html" }] }];
  const base = { text: "# Plan\n\nBody", hasFiles: false, plainPasteAt: null, now: 10_000 };
  it.each<[string, Partial<Parameters<typeof readPaste>[0]>, unknown]>([
    ["a Markdown heading with a paragraph below", {}, [{ type: "h1", children: [{ text: "Plan" }] }, p("Body")]],
    ["the same within 1500 ms of the plain-text shortcut", { plainPasteAt: 8_500 }, null],
    ["the same 1501 ms after it", { plainPasteAt: 8_499 }, [{ type: "h1", children: [{ text: "Plan" }] }, p("Body")]],
    ["a paste with files", { hasFiles: true }, null],
    ["plain prose with HTML reads the HTML", { text: "Just words", html: "<p>from html</p>" }, html()],
    ["plain prose without HTML", { text: "Just words" }, null],
  ])("%s", (_name, change, expected) => {
    expect(readPaste({ ...base, ...change }, html)).toEqual(expected);
  });
});
