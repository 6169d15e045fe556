import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { payloadKey, payloadOf, renormalizeSegments, transcriptNodes, validSegments, type TranscriptPayload } from "../../src/meetings/transcript/payload";
import { TranscriptSaveQueue, type CommitMeta, type SaveState } from "../../src/meetings/transcript/save-queue";
import { createTranscriptCommit } from "../../src/meetings/transcript/commit";
import { KeptTranscriptEdits } from "../../src/meetings/transcript/mend";
import { applyRelabel, buildRelabelMaps, listSpeakers, normalizeChanges, type RelabelSource, type RenameChange } from "../../src/meetings/transcript/relabel";
import { mergeTracks, type TrackResult } from "../../src/meetings/transcript/track-merge";
import { TranscriptStages } from "../../src/meetings/transcript/stages";
import { windowTranscriptServices } from "../../src/meetings/transcript/services";
import { useWorkspaceStore } from "../../src/stores/account";
import { useDictionaryWordStore } from "../../src/stores/simple";
import { installLocalStorage } from "../support/local-storage";

const seg = (speaker: string, text: string, start: number, end: number, speakerId?: string) => ({ speaker, text, start, end, ...(speakerId ? { speakerId } : {}) });

describe("the payload key", () => {
  const two: TranscriptPayload = {
    combinedTranscript: "You:\nhello\n\nParticipant 1:\nhi",
    segments: [seg("You", "hello", 0, 1.5, "You"), seg("Participant 1", "hi", 2, 3.25, "Participant:0")],
  };
  // Expected keys worked out apart from the code, over UTF-16 code units.
  it.each([
    ["no transcript", { combinedTranscript: "", segments: [] }, "350ca8af"],
    ["two segments", two, "b955b9a7"],
    ["text beyond one code unit", { combinedTranscript: "Zoë 😀", segments: [] }, "aaf9c388"],
    ["a segment without speaker id", { combinedTranscript: "You:\nhello", segments: [seg("You", "hello", 0, 1.5)] }, "eb75814c"],
  ])("%s", (_name, payload, key) => expect(payloadKey(payload)).toBe(key));

  it("changes with every field of every segment", () => {
    const base = payloadKey(two);
    const variants = [
      { ...two, combinedTranscript: two.combinedTranscript + " " },
      { ...two, segments: two.segments.slice(0, 1) },
      ...(["speaker", "speakerId", "start", "end", "text"] as const).map((f) => ({
        ...two,
        segments: [two.segments[0], { ...two.segments[1], [f]: typeof two.segments[1][f] === "number" ? 9 : "x" }],
      })),
    ];
    for (const v of variants) expect(payloadKey(v)).not.toBe(base);
  });
});

describe("segments and editor nodes", () => {
  it("keeps only valid stored items", () => {
    const good = seg("You", "hi", 0, 1);
    expect(validSegments([good, { ...good, start: "0" }, { ...good, speakerId: 3 }, null, { ...good, text: undefined }, seg("A", "", 1, 2, "a")])).toEqual([good, seg("A", "", 1, 2, "a")]);
    expect(validSegments("nope")).toEqual([]);
  });

  it("gives back the stored payload, line breaks and all", () => {
    const stored: TranscriptPayload = { combinedTranscript: "You:\nfirst\nsecond\n\nBea:", segments: [seg("You", "first\nsecond", 0, 2, "You"), seg("Bea", "", 3, 4)] };
    const nodes = transcriptNodes(stored);
    expect(nodes[0].children).toEqual([{ text: "first" }, { type: "hardBreak", children: [{ text: "" }] }, { text: "second" }]);
    expect(payloadOf(nodes)).toEqual(stored);
  });

  it("reads blank speakers and bad times, and free text drops the segments", () => {
    const nodes = [
      { type: "transcriptSegment", speaker: " ", speakerId: "", start: Number.NaN, end: Number.NaN, segmentIndex: 0, children: [{ text: " hey " }] },
      { type: "p", children: [{ text: "  " }] },
    ];
    expect(payloadOf(nodes)).toEqual({ combinedTranscript: "Speaker:\nhey", segments: [seg("Speaker", " hey ", 0, 0)] });
    expect(payloadOf([...nodes, { type: "p", children: [{ text: " notes " }] }])).toEqual({ combinedTranscript: "Speaker:\nhey\n\nnotes", segments: [] });
  });

  it("shows a transcript without segments as its non-blank lines", () => {
    expect(transcriptNodes({ combinedTranscript: " one \n\n two", segments: [] })).toEqual([
      { type: "p", children: [{ text: "one" }] },
      { type: "p", children: [{ text: "two" }] },
    ]);
  });

  it("renormalises: segments renumbered, other text joins the previous speaker, blank nodes dropped", () => {
    const [a] = transcriptNodes({ combinedTranscript: "", segments: [seg("Bea", "hi", 4, 5, "b")] });
    const out = renormalizeSegments([{ type: "p", children: [{ text: "lead" }] }, { type: "p", children: [{ text: " " }] }, { ...a, segmentIndex: 7 }, { type: "p", children: [{ text: "more" }] }]);
    expect(out.map(({ segmentIndex, speaker, speakerId, start, end }) => [segmentIndex, speaker, speakerId, start, end])).toEqual([
      [0, "Speaker", null, 0, 0],
      [1, "Bea", "b", 4, 5],
      [2, "Bea", "b", 4, 5],
    ]);
  });
});

describe("the save queue", () => {
  const A: TranscriptPayload = { combinedTranscript: "You:\nstored", segments: [seg("You", "stored", 0, 1)] };
  const B: TranscriptPayload = { combinedTranscript: "You:\nedited", segments: [seg("You", "edited", 0, 1)] };
  const C: TranscriptPayload = { combinedTranscript: "You:\nedited again", segments: [seg("You", "edited again", 0, 1)] };

  interface Call {
    payload: TranscriptPayload;
    meta: CommitMeta;
    resolve(): void;
    reject(e: Error): void;
  }
  let calls: Call[];
  let states: SaveState[];
  let gaveUp: string[];
  let sessions: number;
  const make = () =>
    new TranscriptSaveQueue(
      {
        commit: (payload, meta) => new Promise<void>((resolve, reject) => calls.push({ payload, meta, resolve, reject })),
        timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
        newSessionId: () => `s${++sessions}`,
        debug: () => {},
        onState: (s) => states.push(s),
        onGiveUp: (c) => gaveUp.push(c.payloadKey),
      },
      payloadKey(A),
    );
  const settle = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    states = [];
    gaveUp = [];
    sessions = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("commits an edit once, 900 ms after the last change", async () => {
    const q = make();
    q.queue(C);
    await vi.advanceTimersByTimeAsync(500);
    q.queue(B);
    await vi.advanceTimersByTimeAsync(899);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => [c.payload, c.meta])).toEqual([[B, { revision: 2, sessionId: "s1" }]]);
    calls[0].resolve();
    await settle();
    expect([q.saveState, q.lastCommittedKey]).toEqual(["saved", payloadKey(B)]);
  });

  it("an edit back to the stored text before the save starts cancels it", async () => {
    const q = make();
    q.localEdits = true;
    q.queue(B);
    q.queue(A);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(0);
    expect([q.saveState, q.localEdits]).toEqual(["saved", false]);
  });

  it("a revert while another text is being saved brings the stored text back after it", async () => {
    const q = make();
    q.queue(B, { immediate: true });
    expect(calls).toHaveLength(1);
    q.queue(A);
    expect(q.saveState).toBe("pending");
    calls[0].resolve();
    await settle();
    expect(calls.map((c) => c.payload)).toEqual([B, A]);
    calls[1].resolve();
    await settle();
    expect([q.saveState, q.lastCommittedKey]).toEqual(["saved", payloadKey(A)]);
  });

  it("retries a failed commit every 1500 ms and gives up at the ninth failure", async () => {
    const q = make();
    q.queue(B);
    const flushed = q.flushNow();
    const outcome = flushed.then(
      () => "resolved",
      (e: Error) => e.message,
    );
    for (let attempt = 1; attempt <= 9; ++attempt) {
      expect(calls).toHaveLength(attempt);
      calls[attempt - 1].reject(new Error("offline"));
      await settle();
      expect(q.saveState).toBe("error");
      if (attempt < 9) {
        await vi.advanceTimersByTimeAsync(1499);
        expect(calls).toHaveLength(attempt);
        await vi.advanceTimersByTimeAsync(1);
      }
    }
    expect(await outcome).toBe("offline");
    expect(gaveUp).toEqual([payloadKey(B)]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(9);
    expect(calls.every((c) => c.meta.revision === 1)).toBe(true);
    // The next edit starts again.
    q.queue(C, { immediate: true });
    expect(calls.at(-1)?.payload).toEqual(C);
  });

  it("a failure with a newer edit queued commits the newer edit, counted apart", async () => {
    const q = make();
    q.queue(B, { immediate: true });
    q.queue(C);
    calls[0].reject(new Error("offline"));
    await settle();
    await vi.advanceTimersByTimeAsync(1500);
    expect(calls.map((c) => [c.payload, c.meta.revision])).toEqual([
      [B, 1],
      [C, 2],
    ]);
  });

  it("drops the answers of a session that a reset ended", async () => {
    const q = make();
    q.queue(B, { immediate: true });
    const waiting = q.flushNow();
    q.reset(payloadKey(C));
    await waiting;
    expect(q.saveState).toBe("idle");
    calls[0].reject(new Error("late"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect([q.saveState, q.lastCommittedKey, calls.length]).toEqual(["idle", payloadKey(C), 1]);
    q.queue(B, { immediate: true });
    expect(calls[1].meta).toEqual({ revision: 2, sessionId: "s2" });
    calls[0].resolve();
    await settle();
    expect(q.saveState).toBe("saving");
  });

  it("unmounting rejects the waiters and commits nothing more", async () => {
    const q = make();
    q.queue(B);
    const waiting = q.flushNow().catch((e: Error) => e.message);
    q.close();
    expect(await waiting).toBe("Transcript save queue unmounted");
    calls[0].reject(new Error("x"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(1);
  });
});

describe("the block's transcript commit", () => {
  const P: TranscriptPayload = { combinedTranscript: "You:\nhi", segments: [seg("You", "hi", 0, 1)] };

  it("sends the transcript with an empty summary", async () => {
    const sent: unknown[] = [];
    const commit = createTranscriptCommit(() => ({ save: async (f) => void sent.push(f), log: () => {}, notifyError: () => {}, step: () => {} }));
    await commit(P, { revision: 1, sessionId: "s1" });
    expect(sent).toEqual([{ combinedTranscript: P.combinedTranscript, segments: P.segments, summary: "" }]);
  });

  it("shows a current failure and passes it on; a stale one is neither sent nor shown", async () => {
    const shown: string[] = [];
    const sent: number[] = [];
    const fail: Array<() => void> = [];
    const commit = createTranscriptCommit(() => ({
      save: (f) => {
        sent.push((f.segments as unknown[]).length);
        return new Promise<void>((_r, reject) => fail.push(() => reject(new Error("down"))));
      },
      log: () => {},
      notifyError: (m) => shown.push(m),
      step: () => {},
    }));
    const first = commit(P, { revision: 1, sessionId: "s1" }).catch((e: Error) => e.message);
    const second = commit(P, { revision: 1, sessionId: "s2" }).catch((e: Error) => e.message);
    fail[0]();
    expect(await first).toBe("down");
    expect(shown).toEqual([]);
    // A commit of the ended session is not sent at all.
    await commit(P, { revision: 5, sessionId: "s1" });
    expect(sent).toEqual([1, 1]);
    fail[1]();
    expect(await second).toBe("down");
    expect(shown).toEqual(["Failed to update transcript"]);
  });
});

describe("kept transcript edits", () => {
  const P: TranscriptPayload = { combinedTranscript: "You:\nunsaved", segments: [seg("You", "unsaved", 0, 1)] };
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
  };

  it("are offered back until the stored transcript's key equals theirs", () => {
    const store = memory();
    const kept = new KeptTranscriptEdits(store, () => 7);
    kept.keep("t1", P);
    expect(kept.take("t1", "00000000")).toEqual({ key: payloadKey(P), payload: P, savedAt: 7 });
    expect(kept.take("t2", "00000000")).toBeNull();
    kept.settle("t1", "00000000");
    expect(kept.take("t1", "00000000")).not.toBeNull();
    kept.settle("t1", payloadKey(P));
    expect([kept.take("t1", "00000000"), store.m.size]).toEqual([null, 0]);
    kept.keep("t1", P);
    expect(kept.take("t1", payloadKey(P))).toBeNull();
    expect(store.m.size).toBe(0);
  });

  it("ignore a damaged record and keep the key of the payload itself", () => {
    const store = memory();
    const kept = new KeptTranscriptEdits(store);
    store.setItem("zarn:meeting-transcript-unsaved:t1", "{not json");
    expect(kept.take("t1", "x")).toBeNull();
    store.setItem("zarn:meeting-transcript-unsaved:t1", JSON.stringify({ key: "forged", payload: { ...P, segments: [...P.segments, { speaker: 1 }] } }));
    expect(kept.take("t1", "x")?.key).toBe(payloadKey(P));
  });
});

describe("speaker relabelling", () => {
  const meeting: RelabelSource = {
    combinedTranscript: "You:\nhello\n\nParticipant 1:\nhi\n\nParticipant 2 - guest:\nhey\n\n  Host: welcome",
    micTranscript: "You: hello",
    systemTranscript: "Participant 1: hi",
    summary: "<p><strong>Participant 1</strong> agreed [Participant 1]</p>\nParticipant 2: later",
    segments: [seg("You", "hello", 0, 1, "You"), seg("Participant 1", "hi", 2, 3, "Participant:0"), seg("Participant 2", "hey", 4, 5, "Participant:1"), seg("Host", "welcome", 6, 7)],
    participants: [{ name: "Participant 1", role: "host" }, "Participant 2"],
    actionItems: [{ text: "Participant 1 to send notes", owner: { speakerName: "Participant 1" } }],
  };

  it("lists the segments' speakers, then the transcripts' other line labels", () => {
    expect(listSpeakers(meeting)).toEqual([
      { id: "You", label: "You" },
      { id: "Participant:0", label: "Participant 1" },
      { id: "Participant:1", label: "Participant 2" },
      { id: "label:Host", label: "Host" },
      { id: "label:Participant 2 - guest", label: "Participant 2 - guest" },
    ]);
  });

  it("normalises the changes: trimmed, blank and unchanged dropped, the last per speaker", () => {
    const c = (speakerId: string, previousName: string, nextName: string): RenameChange => ({ speakerId, previousName, nextName });
    expect(normalizeChanges([c("a", "A", " Ann "), c("b", "B", " "), c("x", "X", "X "), c("a", "A", "Anna")])).toEqual([c("a", "A", "Anna")]);
  });

  const ids = (m: Map<string, string>) => Object.fromEntries(m);
  it.each([
    ["one speaker", [["p0", "P1", "Dana"]], [["p0", "P1"]], { p0: "Dana" }, { P1: "Dana" }],
    ["one old label given two new names", [["a", "Sam", "Ann"], ["b", "Sam", "Bob"]], [["a", "Sam"], ["b", "Sam"]], { a: "Ann", b: "Bob" }, {}],
    ["a shared label, only one of its speakers renamed", [["a", "Sam", "Ann"]], [["a", "Sam"], ["b", "Sam"]], { a: "Ann" }, {}],
    ["a shared label, all of its speakers renamed alike", [["a", "Sam", "Ann"], ["b", "Sam", "Ann"]], [["a", "Sam"], ["b", "Sam"]], { a: "Ann", b: "Ann" }, { Sam: "Ann" }],
    ["a speaker already called by the new name keeps it", [["a", "Sam", "Bob"]], [["a", "Sam"], ["b", "Bob"]], { a: "Bob", b: "Bob" }, { Sam: "Bob" }],
  ] as const)("%s", (_name, changes, speakers, byId, byLabel) => {
    const maps = buildRelabelMaps(
      changes.map(([speakerId, previousName, nextName]) => ({ speakerId, previousName, nextName })),
      speakers.map(([id, label]) => ({ id, label })),
    );
    expect([ids(maps.byId), ids(maps.byLabel)]).toEqual([byId, byLabel]);
  });

  it("renames a numbered participant in the segments, the transcripts, the summary and the names", () => {
    const speakers = listSpeakers(meeting);
    const changes = normalizeChanges([
      { speakerId: "Participant:0", previousName: "Participant 1", nextName: "Dana" },
      { speakerId: "Participant:1", previousName: "Participant 2", nextName: "Eli" },
      { speakerId: "label:Host", previousName: "Host", nextName: "Flo" },
    ]);
    const out = applyRelabel(meeting, buildRelabelMaps(changes, speakers));
    expect(out.combinedTranscript).toBe("You:\nhello\n\nDana:\nhi\n\nEli - guest:\nhey\n\n  Flo: welcome");
    expect(out.systemTranscript).toBe("Dana: hi");
    expect(out.micTranscript).toBeUndefined();
    expect(out.summary).toBe("<p><strong>Dana</strong> agreed [Dana]</p>\nEli: later");
    expect(out.segments?.map((s) => [s.speaker, s.speakerId])).toEqual([
      ["You", "You"],
      ["Dana", "Dana"],
      ["Eli", "Eli"],
      ["Flo", "Flo"],
    ]);
    expect(out.participants).toEqual([{ name: "Dana", role: "host" }, "Eli"]);
    expect(out.actionItems).toEqual([{ text: "Participant 1 to send notes", owner: { speakerName: "Dana" } }]);
    expect(applyRelabel(meeting, buildRelabelMaps([], speakers))).toEqual({});
  });
});

interface MergeCase {
  name: string;
  mic: TrackResult;
  system: TrackResult;
  expect: null | (Record<string, unknown> & { coalescedSegments?: unknown });
}
const mergeFixture = JSON.parse(readFileSync(new URL("../../../tests/fixtures/track_merge.json", import.meta.url), "utf8")) as { cases: MergeCase[] };

describe("the two-track merge with echo suppression", () => {
  it.each(mergeFixture.cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const result = mergeTracks(c.mic, c.system);
    if (c.expect === null) return expect(result).toBeNull();
    // The front end keeps the passages as they are; joining runs is the back end's.
    const { coalescedSegments: _joined, ...expected } = c.expect;
    expect(result).toEqual(expected);
  });
});

describe("a long transcript shown in stages", () => {
  // The editor's chunks by their first segment: shown at once, or when their turn comes in a
  // frame the test runs, on a clock the test moves.
  function stagedEditor() {
    let frames: Array<() => void> = [];
    let now = 0;
    const stages = new TranscriptStages(() => now, { request: (fn) => frames.push(fn), cancel: () => {} });
    const shown: number[] = [];
    const mount = (...firsts: number[]) => {
      for (const first of firsts) if (stages.showsAtOnce(first)) shown.push(first);
      for (const first of firsts) if (!shown.includes(first)) stages.wait(first, () => shown.push(first));
      stages.opened();
    };
    const frame = () => {
      const due = frames;
      frames = [];
      due.forEach((f) => f());
    };
    return { stages, shown, mount, frame, advance: (ms: number) => (now += ms) };
  }

  it("shows the opening's first chunks at once, then two a frame after the first paint, in order", () => {
    const e = stagedEditor();
    e.mount(0, 25, 50, 75, 100, 125, 150);
    expect(e.shown).toEqual([0, 25]);
    e.frame();
    expect(e.shown).toEqual([0, 25]);
    e.frame();
    expect(e.shown).toEqual([0, 25, 50, 75]);
    e.frame();
    e.frame();
    expect(e.shown).toEqual([0, 25, 50, 75, 100, 125, 150]);
  });

  it("holds back while the user types, shows at once a chunk an edit makes, and stages a new content again", () => {
    const e = stagedEditor();
    e.mount(0, 25, 50, 75, 100);
    e.frame();
    e.stages.typed();
    e.advance(299);
    e.frame();
    expect(e.shown).toEqual([0, 25]);
    e.mount(30);
    expect(e.shown).toEqual([0, 25, 30]);
    e.advance(1);
    e.frame();
    expect(e.shown).toEqual([0, 25, 30, 50, 75]);
    e.frame();

    e.shown.length = 0;
    e.stages.restart();
    e.mount(0, 25, 50);
    expect(e.shown).toEqual([0, 25]);
    e.frame();
    expect(e.shown).toEqual([0, 25]);
    e.frame();
    expect(e.shown).toEqual([0, 25, 50]);
  });
});

describe("the window's transcript services", () => {
  beforeEach(() => void installLocalStorage());

  it("regenerates with every active word as a hint, corrections included, as a take does", async () => {
    useWorkspaceStore.setState({ currentWorkspace: { id: "w_vocab" } as never });
    useDictionaryWordStore.setState({
      dictionaryWordsByWorkspaceId: {
        w_vocab: [
          { _id: "1", word: "Zarn", isActive: true },
          { _id: "2", word: "Kubernetes", soundsLike: " cuber netties ", isCorrection: true, isActive: true },
          { _id: "3", word: "Retired", isActive: false },
        ],
      } as never,
    });
    const vocabulary = await windowTranscriptServices().vocabulary();
    expect(vocabulary.hints).toEqual(["Zarn", "Kubernetes"]);
    expect(vocabulary.corrections).toEqual([{ correctSpelling: "Kubernetes", soundsLike: " cuber netties " }]);
  });
});
