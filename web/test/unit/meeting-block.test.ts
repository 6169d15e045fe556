import { describe, expect, it } from "vitest";
import {
  deleteLocked,
  hasMeetingAnchor,
  jobTrouble,
  linkMeetingBlocks,
  nextStep,
  pollDelay,
  shownStatus,
  transcriptText,
  type RecordingView,
} from "../../src/meetings/block/block-rules";
import type { NoteValue } from "../../src/notes/editor/value";
import type { Job } from "../../src/meetings/meeting-rules";

const title = { type: "title", children: [{ text: "Sync" }] };
const p = (text: string) => ({ type: "p", children: [{ text }] });
const block = (over: Record<string, unknown>) => ({ type: "meetingNotes", blockId: `b-${JSON.stringify(over)}`, title: "Meeting", children: [{ text: "" }], ...over });
const job = (over: Partial<Job> = {}): Job => ({ sessionId: "s1", state: "transcribing", attemptCount: 0, createdAt: 0, updatedAt: 0, processing: false, ...over });
const idle: RecordingView = { phase: "IDLE", activeSessionId: null, targetNoteId: null, processingSessionId: null };

describe("linking a note to its meeting", () => {
  const linkedBlock = (status: string) => ({
    type: "meetingNotes",
    blockId: "meeting-t1",
    meetingTranscriptionId: "t1",
    recordingSessionId: null,
    status,
    title: "Meeting",
    children: [{ text: "" }],
  });
  // Each case: the note's content, the meeting's status, the content afterwards ("same": untouched).
  it.each([
    ["two pending blocks: unchanged", [title, block({ status: "recording", recordingSessionId: "s1" }), block({ status: "processing" })], "PROCESSING", "same"],
    [
      "one pending block among done ones: that block is linked",
      [title, block({ status: "completed", meetingTranscriptionId: "t0" }), block({ status: "paused", recordingSessionId: "s1" })],
      "PROCESSING",
      [title, block({ status: "completed", meetingTranscriptionId: "t0" }), { ...block({ status: "paused", recordingSessionId: "s1" }), status: "processing", meetingTranscriptionId: "t1", recordingSessionId: null }],
    ],
    [
      "a pending block inside a column is found and linked with the outcome",
      [title, { type: "column_group", children: [{ type: "column", children: [block({ status: "processing", recordingSessionId: "s1" })] }] }],
      "SUCCESS",
      [title, { type: "column_group", children: [{ type: "column", children: [{ ...block({ status: "processing", recordingSessionId: "s1" }), status: "completed", meetingTranscriptionId: "t1", recordingSessionId: null }] }] }],
    ],
    ["no block: a linked one right after the title", [title, p("agenda")], "FAIL", [title, linkedBlock("failed"), p("agenda")]],
    ["no block and no title: a linked one first", [p("agenda")], undefined, [linkedBlock("processing"), p("agenda")]],
    ["the linked block already ended keeps its outcome while the status is unknown", [title, linkedBlock("completed")], undefined, "same"],
    ["the linked block wins over a pending one", [title, block({ status: "recording" }), linkedBlock("processing")], "SUCCESS", [title, block({ status: "recording" }), linkedBlock("completed")]],
  ] as const)("%s", (_name, content, status, expected) => {
    const value = structuredClone(content) as unknown as NoteValue;
    const out = linkMeetingBlocks(value, "t1", status);
    if (expected === "same") expect(out).toBe(value);
    else expect(out).toEqual(expected);
    expect(hasMeetingAnchor(out, "t1")).toBe(true);
  });

  it("a note with only finished blocks of other meetings has no anchor until linked", () => {
    const value = [title, block({ status: "completed", meetingTranscriptionId: "t0" })] as unknown as NoteValue;
    expect(hasMeetingAnchor(value, "t1")).toBe(false);
    expect(linkMeetingBlocks(value, "t1")).toHaveLength(3);
  });
});

describe("the polling delay", () => {
  it.each([
    // failures, random, delay: ±20 % at the extremes of the random number, capped at five failures
    [0, 0.5, 3000],
    [0, 0, 2400],
    [0, 0.999999, 3600],
    [1, 0.5, 5400],
    [5, 0.5, 56687],
    [5, 0, 45350],
    [5, 0.999999, 68024],
    [9, 0.5, 56687],
  ])("after %i failures with random %d waits %i ms", (failures, random, delay) => expect(pollDelay(failures, random)).toBe(delay));

  it("five failures then one success: the sixth delay is back at the interval", () => {
    const outcomes = [false, false, false, false, false, true];
    let failures = 0;
    const delays = outcomes.map((ok) => pollDelay((failures = ok ? 0 : failures + 1), 0.5));
    expect(delays).toEqual([5400, 9720, 17496, 31493, 56687, 3000]);
    expect(Math.min(...[0, 1, 2, 3, 4, 5].flatMap((f) => [0, 0.5, 0.999].map((r) => pollDelay(f, r))))).toBeGreaterThanOrEqual(250);
  });
});

describe("what the block shows", () => {
  const recording: RecordingView = { phase: "RECORDING", activeSessionId: "s1", targetNoteId: "n1", processingSessionId: null };
  it.each([
    ["the live block follows the phase", { status: "recording", recordingSessionId: "s1" }, { ...recording, phase: "PAUSED" }, undefined, "paused"],
    ["another note's recording leaves a stored recording idle", { status: "recording", recordingSessionId: "s1" }, { ...recording, targetNoteId: "n2" }, undefined, "idle"],
    ["the session being processed", { status: "recording", recordingSessionId: "s1" }, { ...idle, phase: "PROCESSING", processingSessionId: "s1" }, undefined, "processing"],
    ["the session's job still open", { status: "idle", recordingSessionId: "s1" }, idle, job({ state: "uploading" }), "processing"],
    ["the session's job complete", { status: "completed", recordingSessionId: "s1" }, idle, job({ state: "complete" }), "completed"],
    ["an unknown stored status", { status: "exploded" }, idle, undefined, "idle"],
  ] as const)("%s", (_name, node, rec, j, shown) => expect(shownStatus(node, rec, "n1", j)).toBe(shown));
});

describe("the block's own steps", () => {
  const crashed = { status: "recording", recordingSessionId: "s1" };
  it.each([
    ["the job's transcription links the block once nothing records", { status: "processing", recordingSessionId: "s1" }, idle, "t1", undefined, undefined, { kind: "link", session: "s1", patch: { meetingTranscriptionId: "t1", recordingSessionId: null, status: "processing" } }],
    ["no link while the block's recording runs", { status: "recording", recordingSessionId: "s1" }, { phase: "RECORDING", activeSessionId: "s1", targetNoteId: "n1", processingSessionId: null }, "t1", undefined, undefined, null],
    ["after a crash with the job open: processing", crashed, idle, null, job({ state: "uploading" }), undefined, { kind: "orphan", patch: { status: "processing" } }],
    ["after a crash with no job: idle without a session", crashed, idle, null, undefined, undefined, { kind: "orphan", patch: { recordingSessionId: null, status: "idle" } }],
    ["a transcription that succeeded completes the block", { status: "processing", meetingTranscriptionId: "t1" }, idle, null, undefined, "SUCCESS", { kind: "outcome", patch: { recordingSessionId: null, status: "completed" } }],
    ["one that failed fails it", { status: "completed", meetingTranscriptionId: "t1" }, idle, null, undefined, "FAIL", { kind: "outcome", patch: { recordingSessionId: null, status: "failed" } }],
    ["a completed block stays", { status: "completed", meetingTranscriptionId: "t1" }, idle, null, undefined, "SUCCESS", null],
  ] as const)("%s", (_name, node, rec, linked, j, status, step) =>
    expect(nextStep({ node, noteId: "n1", rec, linkedTranscriptionId: linked, job: j, transcriptionStatus: status })).toEqual(step),
  );
});

describe("job trouble and the deletion lock", () => {
  it.each([
    ["a retry running on the upload", job({ state: "uploading", attemptCount: 1, processing: true }), "processing", { kind: "retrying", text: "Retrying upload…" }, true],
    ["a failed transcription waiting", job({ state: "transcribing", attemptCount: 2 }), "processing", { kind: "failed", text: "Transcription failed" }, false],
    ["a job waiting for sign-in", job({ state: "waiting_auth", attemptCount: 1 }), "processing", { kind: "failed", text: "Sign in to finish" }, false],
    ["a failed first attempt the runner still holds, in an unknown state", job({ state: "failed", attemptCount: 0, processing: true }), "failed", { kind: "failed", text: "Processing failed" }, false],
    ["a first attempt is no trouble", job({ state: "uploading" }), "processing", null, true],
    ["no chip while recording", job({ state: "failed" }), "recording", null, true],
  ] as const)("%s", (_name, j, shown, trouble, locked) => {
    expect(jobTrouble(j, shown)).toEqual(trouble);
    expect(deleteLocked(shown, jobTrouble(j, shown))).toBe(locked);
  });
});

describe("the copied transcript", () => {
  it("numbers and times the valid segments, skipping invalid ones; else the combined text", () => {
    const segments = [
      { speaker: "You", start: 5, end: 9, text: " Hello there " },
      { speaker: "Participant", start: 3725, end: 3730, text: "Later" },
      { speaker: "Bad", start: "1", end: 2, text: "no" },
      { speaker: "Bad", speakerId: 3, start: 1, end: 2, text: "no" },
    ];
    expect(transcriptText({ segments, combinedTranscript: "ignored" })).toBe("[1] 0:05 You: Hello there\n[2] 1:02:05 Participant: Later");
    expect(transcriptText({ segments: [segments[2]], combinedTranscript: "  plain text \n" })).toBe("plain text");
    expect(transcriptText(undefined)).toBe("");
  });
});
