// The notes' Markdown dialect both ways, and its Markdown detection.

import { describe, expect, it } from "vitest";
import { looksLikeMarkdown } from "../../src/notes/markdown/detect";
import { readPaste } from "../../src/notes/markdown/paste";
import type { ElementNode } from "../../src/notes/markdown/nodes";
import { markdownParts, markdownToBlocks } from "../../src/notes/markdown/read";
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

  // The addresses the HTML path takes, and no other: a note's value is synced, shared and
  // published to renderers elsewhere.
  it.each<[string, string, ElementNode[]]>([
    ["a script link leaves its text", "see [this](javascript:alert(1)) now", [{ type: "p", children: [{ text: "see " }, { text: "this" }, { text: " now" }] }]],
    ["a local file link leaves its text", "[notes](file:///etc/passwd)", [p("notes")]],
    ["a web link stays", "[site](https://x.test/a)", [{ type: "p", children: [{ type: "a", url: "https://x.test/a", children: [{ text: "site" }] }] }]],
    ["a script image leaves its alt text", "![cat](javascript:alert(1))", [p("cat")]],
    ["a script media address is dropped", '<video src="javascript:alert(1)"></video>', [{ type: "video", url: "", children: [{ text: "" }] }]],
    [
      "a script icon image is dropped",
      '<callout>\n\t<img src="javascript:alert(1)" alt="x" width="40px" />\n\tBody\n</callout>',
      [{ type: "callout", children: [p("Body")] }],
    ],
  ])("%s", (_name, markdown, blocks) => {
    expect(markdownToBlocks(markdown)).toEqual(blocks);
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

describe("reading long and hostile text", { timeout: 120_000 }, () => {
  // Ordinary Markdown of about `size` characters: headings, marks, links, and lists if asked.
  const ordinary = (size: number, lists = false) => {
    const parts: string[] = [];
    for (let i = 0, length = 0; length < size; i++) {
      const part = `## Section ${i}\n\nSome **bold** text with a [link](https://x.test/${i}) and \`code\`.\n\n${lists ? "- item one\n- item two\n\n" : ""}`;
      parts.push(part);
      length += part.length;
    }
    return parts.join("");
  };
  const msToRead = (text: string) => {
    const start = performance.now();
    markdownToBlocks(text);
    looksLikeMarkdown(text);
    return performance.now() - start;
  };

  // Each froze every window for seconds to minutes (or for good) when a toggle scanned to the
  // text's end for its end and again inside, a bulleted item was read twice at each level of
  // nesting, and an attribute or indent pattern ran over a long blank run from each of its
  // characters. Each must cost about what ordinary text of its size without lists costs, within a
  // margin no loaded machine reaches, and keep its words.
  it.each<[string, string, string[]]>([
    ["unclosed toggles", Array.from({ length: 300 }, (_, i) => `<details>\nword${i}\n`).join(""), ["word0", "word299"]],
    ["toggles nested 500 deep", "<details>\n<summary>s</summary>\n".repeat(500) + "deepest\n" + "</details>\n".repeat(500), ["deepest"]],
    ["a bulleted list 60 deep", Array.from({ length: 60 }, (_, i) => `${"  ".repeat(i)}- level${i}\n`).join(""), ["level0", "level59"]],
    ["a line of tabs", `a${"\t".repeat(100_000)}b`, ["a"]],
    ["a long run of blank lines", `first\n${"\n".repeat(100_000)}last`, ["first", "last"]],
    ["a heading with a long tab run", `# title${"\t".repeat(100_000)}end`, ["title"]],
    ["a heading ending in many braces", `# title ${"{".repeat(30_000)}x`, ["title"]],
  ])("%s", (_name, hostile, kept) => {
    const same = ordinary(hostile.length);
    msToRead(same);
    const baseline = [msToRead(same), msToRead(same), msToRead(same)].sort((a, b) => a - b)[1];
    const took = msToRead(hostile);
    expect(took).toBeLessThan(300 + 40 * baseline);
    const read = JSON.stringify(markdownToBlocks(hostile));
    for (const word of kept) expect(read).toContain(word);
  });

  // The Markdown library's time grows with the square of the lists in one text.
  it("reads a megabyte with lists in about ten times what a tenth of it takes", () => {
    const tenth = ordinary(100_000, true);
    msToRead(tenth);
    const baseline = msToRead(tenth);
    expect(msToRead(ordinary(1_000_000, true))).toBeLessThan(500 + 4 * 10 * baseline);
  });

  // What a cut must never split: each opens a block that runs on past a blank line and a line at
  // the margin.
  const kSpanning: Array<[string, string]> = [
    ["a fence", "```\nfenced\n\n# not a heading\n\nstill fenced\n```"],
    ["a tag", "<callout>\n\tinside\n\nAt the margin, still inside\n</callout>"],
    ["a comment", "<!-- a comment\n\nNot a paragraph\n-->"],
    ["a loose list", "- loose item\n\n- still the same list"],
  ];

  it.each(kSpanning)("cuts a long text around %s, never inside it", (_name, block) => {
    const text = `Before\n\n${block}\n\nAfter`;
    const parts = markdownParts(text, 1);
    expect(parts.join("\n")).toBe(text);
    expect(parts.at(-1)).toBe("After");
    expect(parts.some((part) => part.includes(block))).toBe(true);
  });

  it("reads a long note in parts as it reads it whole", () => {
    const note = Array.from({ length: 16 }, () => [...kRoundTrips.map(([, blocks]) => blocksToMarkdown(blocks)), ...kSpanning.map(([, b]) => b)].join("\n\nA line between\n\n")).join("\n\n");
    expect(markdownParts(note).length).toBeGreaterThan(4);
    // A reference definition has the text read whole.
    expect(markdownToBlocks(note)).toEqual(markdownToBlocks(`${note}\n\n[whole]: https://x.test/`));
  });

  it("reads a text past the size it parses as its lines, every one kept", () => {
    const lines = Array.from({ length: 40_000 }, (_, i) => `# line ${i} of a very long pasted log, with **marks** left as they are`);
    const blocks = markdownToBlocks(lines.join("\n\n"));
    expect(blocks).toHaveLength(lines.length);
    expect(blocks[7]).toEqual(p(lines[7]));
  });
});
