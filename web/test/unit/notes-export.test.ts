// The note exports: file names, HTML with only safe addresses, JSON and Markdown with meetings,
// and the list's match ranges and relative times.

import { describe, expect, it } from "vitest";
import { noteToHtml, noteToJson, noteToMarkdown } from "../../src/notes/export/convert";
import { exportFileName } from "../../src/notes/export/file-name";
import { fetchNoteMeetings, type MeetingTranscription } from "../../src/notes/export/meetings";
import { markedPieces, mergeRanges, relativeTime } from "../../src/notes/list/format";
import { publicLink, teamLink } from "../../src/notes/sharing/links";

describe("export file names", () => {
  it.each([
    ["Weekly plan", "Weekly plan"],
    ["", "note"],
    ["   ", "note"],
    ['a/b\\c:d*e?f"g<h>i|j', "a_b_c_d_e_f_g_h_i_j"],
    ["tab\there\u0007", "tabhere"],
    ["trailing dots... ", "trailing dots"],
    ["CON", "_CON"],
    ["con.txt", "_con.txt"],
    ["Lpt9.md", "_Lpt9.md"],
    ["COM1", "_COM1"],
    ["CONSOLE", "CONSOLE"],
    ["NUL.tar.gz", "NUL.tar.gz"],
    ["...", "note"],
  ])("%j → %j", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});

const doc = (...blocks: unknown[]) => noteToHtml(blocks);
const body = (html: string) => html.slice(html.indexOf("<body>\n") + 7, html.indexOf("\n</body>"));

describe("the HTML export", () => {
  it("is a full document with the blocks one per line", () => {
    const html = doc({ type: "title", children: [{ text: "T" }] }, { type: "p", children: [{ text: "x" }] });
    expect(html).toBe(
      '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="UTF-8">\n<meta name="viewport" content="width=device-width, initial-scale=1.0">\n<title>Note</title>\n</head>\n<body>\n<h1>T</h1>\n<p>x</p>\n</body>\n</html>',
    );
  });

  it.each<[string, unknown, string]>([
    [
      "text is escaped",
      { type: "p", children: [{ text: `<script>alert("x")</script> & 'q'` }] },
      "<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39;</p>",
    ],
    [
      "marks nest strong, em, u, s, code from the inside out",
      { type: "p", children: [{ text: "m", bold: true, italic: true, underline: true, strikethrough: true, code: true }] },
      "<p><code><s><u><em><strong>m</strong></em></u></s></code></p>",
    ],
    [
      "an attribute-breaking link is escaped",
      { type: "p", children: [{ type: "a", url: 'https://x.test/"><img src=x onerror=alert(1)>', children: [{ text: "l" }] }] },
      '<p><a href="https://x.test/&quot;&gt;&lt;img src=x onerror=alert(1)&gt;">l</a></p>',
    ],
    [
      "a script link keeps its text and loses its address",
      { type: "p", children: [{ type: "a", url: "javascript:alert(1)", children: [{ text: "click" }] }] },
      "<p>click</p>",
    ],
    [
      "a mail link is kept",
      { type: "p", children: [{ type: "link", href: "mailto:a@b.test", children: [{ text: "mail" }] }] },
      '<p><a href="mailto:a@b.test">mail</a></p>',
    ],
    ["a relative or local link loses its address", { type: "p", children: [{ type: "a", url: "file:///etc/passwd", children: [{ text: "f" }] }] }, "<p>f</p>"],
    [
      "a web image is kept, its address escaped",
      { type: "img", url: 'https://img.test/a.png?x="1"', children: [{ text: "" }] },
      '<img src="https://img.test/a.png?x=&quot;1&quot;">',
    ],
    ["an inline data image is kept", { type: "img", url: "data:image/png;base64,AAAA", children: [{ text: "" }] }, '<img src="data:image/png;base64,AAAA">'],
    ["a script image is dropped", { type: "img", url: "javascript:alert(1)", children: [{ text: "" }] }, ""],
    ["a data document posing as an image is dropped", { type: "img", url: "data:text/html,<script>1</script>", children: [{ text: "" }] }, ""],
    [
      "code blocks keep their lines",
      {
        type: "code_block",
        children: [
          { type: "code_line", children: [{ text: "a<b" }] },
          { type: "code_line", children: [{ text: "c" }] },
        ],
      },
      "<pre><code>a&lt;b\nc</code></pre>",
    ],
    ["an unknown block wraps its content in a div", { type: "callout", children: [{ text: "c" }] }, "<div>c</div>"],
  ])("%s", (_name, block, expected) => {
    expect(body(doc(block))).toBe(expected);
  });
});

const kMeeting: MeetingTranscription = {
  title: "Fetched title",
  createdAt: "2026-03-04T10:00:00.000Z",
  segments: [
    { speaker: "You", start: 5, end: 9, text: " Hello there " },
    { speaker: "Participant", start: 3725, end: 3730, text: "Later" },
    { speaker: 7, start: 1, end: 2, text: "invalid" },
  ],
  summary: "<h2>Plan</h2><ul><li>Ship &amp; test</li></ul>",
};

const kValue = [
  { type: "title", children: [{ text: " Standup " }] },
  { type: "p", children: [{ text: "Agenda" }] },
  { type: "meetingNotes", meetingTranscriptionId: "tx1", title: "", children: [{ text: "" }] },
  { type: "meetingNotes", meetingTranscriptionId: "tx2", title: "Offline block", children: [{ text: "" }] },
];

describe("the Markdown and JSON exports with meetings", () => {
  const meetings = new Map([["tx1", kMeeting]]);

  it("writes each meeting's title, summary and numbered transcript, and a block's own title when its meeting was not fetched", () => {
    const md = noteToMarkdown(kValue, { meetings });
    const date = new Date("2026-03-04T10:00:00.000Z").toLocaleDateString();
    expect(md).toBe(
      [
        "# Standup",
        "Agenda",
        `## Fetched title\n\n*${date}*\n\n### Summary\n\n## Plan\n- Ship & test\n\n### Transcript\n\n**[1] 0:05 You**: Hello there\n\n**[2] 1:02:05 Participant**: Later`,
        "## Offline block",
      ].join("\n\n"),
    );
  });

  it("gives the JSON title, body and meetings", () => {
    expect(noteToJson(JSON.stringify(kValue), { meetings })).toEqual({
      title: "Standup",
      body: "Agenda",
      meetings: [
        {
          title: "Fetched title",
          summary: "Plan\n- Ship & test",
          date: "2026-03-04T10:00:00.000Z",
          transcript: [
            { end: 9, speaker: "You", start: 5, text: " Hello there " },
            { end: 3730, speaker: "Participant", start: 3725, text: "Later" },
          ],
          notes: undefined,
        },
        { title: "Offline block", summary: undefined, date: undefined, transcript: undefined, notes: undefined },
      ],
    });
    expect(noteToJson([]).title).toBe("Untitled");
  });

  it("fetches each meeting once, and a fetch that never answers gives up after 10 s with a warning", async () => {
    const timers: Array<{ fn: () => void; ms: number }> = [];
    const asked: string[] = [];
    const warnings: string[] = [];
    const fetching = fetchNoteMeetings(
      {
        isOnline: () => true,
        getMeeting: (id) => {
          asked.push(id);
          return id === "tx1" ? Promise.resolve(kMeeting) : new Promise(() => {});
        },
        warn: (m, e) => warnings.push(`${m}: ${(e as Error).message}`),
        setTimer: (fn, ms) => timers.push({ fn, ms }),
        clearTimer: () => {},
      },
      [...kValue, { type: "meetingNotes", meetingTranscriptionId: "tx1", children: [{ text: "" }] }],
    );
    await Promise.resolve();
    expect(asked).toEqual(["tx1", "tx2"]);
    expect(timers.map((t) => t.ms)).toEqual([10_000, 10_000]);
    for (const t of timers) t.fn();
    const got = await fetching;
    expect([...got.keys()]).toEqual(["tx1"]);
    expect(warnings).toEqual(["[note-export] failed to fetch meeting transcription: Timed out fetching meeting transcription"]);
    expect(noteToMarkdown(kValue, { meetings: got })).toContain("## Offline block");
  });

  it("fetches nothing offline", async () => {
    const got = await fetchNoteMeetings(
      { isOnline: () => false, getMeeting: () => Promise.reject(new Error("asked")), warn: () => {}, setTimer: () => 0, clearTimer: () => {} },
      kValue,
    );
    expect(got.size).toBe(0);
  });
});

describe("the list's match ranges", () => {
  it.each<[string, Array<{ start: number; end: number }>, number, Array<{ start: number; end: number }>]>([
    [
      "overlapping ranges merge",
      [
        { start: 0, end: 3 },
        { start: 2, end: 5 },
      ],
      10,
      [{ start: 0, end: 5 }],
    ],
    [
      "touching ranges merge",
      [
        { start: 4, end: 6 },
        { start: 0, end: 4 },
      ],
      10,
      [{ start: 0, end: 6 }],
    ],
    [
      "apart ranges stay apart, sorted",
      [
        { start: 6, end: 8 },
        { start: 0, end: 2 },
      ],
      10,
      [
        { start: 0, end: 2 },
        { start: 6, end: 8 },
      ],
    ],
    [
      "ranges are cut to whole numbers within the text",
      [
        { start: -2, end: 2.7 },
        { start: 8.2, end: 40 },
      ],
      10,
      [
        { start: 0, end: 2 },
        { start: 8, end: 10 },
      ],
    ],
    [
      "empty and reversed ranges are dropped",
      [
        { start: 3, end: 3 },
        { start: 5, end: 1 },
      ],
      10,
      [],
    ],
  ])("%s", (_name, ranges, length, merged) => {
    expect(mergeRanges(ranges, length)).toEqual(merged);
  });

  it("marks one piece for [0, 3] and [2, 5]", () => {
    expect(
      markedPieces("Roadmap review", [
        { start: 0, end: 3 },
        { start: 2, end: 5 },
      ]),
    ).toEqual([
      { text: "Roadm", marked: true },
      { text: "ap review", marked: false },
    ]);
  });
});

describe("relative times", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0, 0);
  const ago = (ms: number) => now - ms;
  const min = 60_000;
  const day = 24 * 60 * min;
  it.each<[string, number | string, string]>([
    ["an invalid date", "not a date", "—"],
    ["59 s", ago(59_000), "< 1 min ago"],
    ["one minute", ago(min), "1 min ago"],
    ["59 minutes", ago(59 * min + 59_000), "59 mins ago"],
    ["one hour", ago(60 * min), "1h ago"],
    ["23 hours", ago(day - 1), "23h ago"],
    ["6 days", ago(7 * day - 1), "6d ago"],
    ["a week", ago(7 * day), "1w ago"],
    ["29 days", ago(29 * day), "4w ago"],
    ["30 days", ago(30 * day), "1mo ago"],
    ["364 days", ago(364 * day), "12mo ago"],
    ["a year", ago(365 * day), "1y ago"],
    ["an ISO text", new Date(ago(3 * 60 * min)).toISOString(), "3h ago"],
  ])("%s", (_name, value, text) => {
    expect(relativeTime(value, now)).toBe(text);
  });
});

describe("note links", () => {
  it.each([
    ["https://app.zarn.test", "https://app.zarn.test/notes/n1", "https://app.zarn.test/public/n1"],
    ["https://app.zarn.test/base", "https://app.zarn.test/base/notes/n1", "https://app.zarn.test/base/public/n1"],
  ])("from %s", (base, team, pub) => {
    expect(teamLink("n1", base)).toBe(team);
    expect(publicLink("n1", base)).toBe(pub);
  });
});
