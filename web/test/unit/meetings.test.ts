import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

installLocalStorage();
const { createMeetingRecordingStore } = await import("../../src/meetings/meeting-store");
const rules = await import("../../src/meetings/meeting-rules");
const { MeetingRecordingController, buildMeetingConfig, kMeetingTexts, kStartTimeoutMs } = await import("../../src/meetings/meeting-controller");
const { MeetingJobList } = await import("../../src/meetings/meeting-jobs");
const { useSettingsStore } = await import("../../src/stores/settings");
const { useDictionaryWordStore } = await import("../../src/stores/simple");
const { logger } = await import("../../src/bootstrap/logger");
const { startRecoveryToast } = await import("../../src/meetings/recovery-toast");
type Job = import("../../src/meetings/meeting-rules").Job;

const kT0 = Date.UTC(2026, 11, 16, 9);
const zoom = { appName: "Zoom", bundleId: "us.zoom.xos" };
const teams = { appName: "Teams", bundleId: "com.microsoft.teams" };

describe("the meeting store's call detection", () => {
  // Each case: what happened to the first detection, then a new detection of `again` `later` ms on.
  it.each([
    ["dismissed, the same app 4 min later", "dismiss", zoom, 240_000, "dismissed"],
    ["dismissed, the same app 6 min later", "dismiss", zoom, 360_000, "detected"],
    ["dismissed, another app 1 min later", "dismiss", teams, 60_000, "detected"],
    ["ended, the same app 4 min later", "end", zoom, 240_000, "idle"],
    ["ended, the same app 6 min later", "end", zoom, 360_000, "detected"],
  ] as const)("%s", (_name, first, again, later, phase) => {
    const store = createMeetingRecordingStore(() => kT0);
    store.getState().setMeetingDetected({ app: zoom, detectedAt: kT0 });
    if (first === "dismiss") store.getState().dismissMeetingDetection(kT0);
    else store.getState().markMeetingEnded(kT0);
    store.getState().setMeetingDetected({ app: again, detectedAt: kT0 + later });
    expect(store.getState().detectionPhase).toBe(phase);
  });

  it("a detected call is never lowered to potential, and keeps its first time", () => {
    const store = createMeetingRecordingStore(() => kT0);
    store.getState().setMeetingDetected({ app: zoom, phase: "detected", detectedAt: kT0 });
    store.getState().setMeetingDetected({ app: zoom, phase: "potential", detectedAt: kT0 + 5000 });
    expect(store.getState()).toMatchObject({ detectionPhase: "detected", detectionStartedAt: kT0, detectionUpdatedAt: kT0 + 5000 });
  });
});

describe("meeting texts", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [9_999, "0:09"],
    [60_000, "1:00"],
    [599_000, "9:59"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [36_061_000, "10:01:01"],
  ])("formatElapsed(%i) is %s", (ms, text) => expect(rules.formatElapsed(ms)).toBe(text));

  it.each([
    ["CoreAudio: no default input device", "No microphone found. Please connect a microphone and try again."],
    ["No suitable input device among 3", "No microphone found. Please connect a microphone and try again."],
    ["failed to build mic stream: busy", "Could not access the microphone. It may be in use by another app."],
    ["Failed to get mic config", "Could not access the microphone. It may be in use by another app."],
    ["failed to start mic stream", "Could not start the microphone. Try selecting a different input device."],
    ["Failed to start system audio: monitor gone", rules.kCaptureTexts.systemAudioFailed],
    ["failed to create system audio capture", rules.kCaptureTexts.systemAudioFailed],
    ["Meeting recording already in progress", "A meeting recording is already in progress."],
    ["No active meeting recording", "No active meeting recording to stop."],
    // The first matching row wins: a microphone text before an "already in progress" one.
    ["failed to start mic stream: already in progress", "Could not start the microphone. Try selecting a different input device."],
    ["Sound server went away", "Sound server went away"],
  ])("describeMeetingError(%j)", (error, message) => expect(rules.describeMeetingError(error)).toBe(message));

  it("speaks of this desktop, never of macOS settings", () => {
    for (const text of Object.values(rules.kCaptureTexts)) expect(text).not.toMatch(/System Settings|Privacy & Security|macOS|Screen Recording/);
  });

  it.each([
    ["Q3 Planning / Sync!", "q3-planning-sync"],
    ["  Daily  stand-up  ", "daily-stand-up"],
    ["Réunion café", "r-union-caf"],
    ["!!!", "meeting"],
    ["", "meeting"],
    [null, "meeting"],
  ])("the export file part of %j is %s", (title, part) => expect(rules.exportFilePart(title)).toBe(part));
});

describe("silence warnings of a stopped meeting", () => {
  const quiet = { micPeakLevel: 0.0005, micStreamError: false, systemPeakLevel: 0, systemCaptureError: false };
  const mic = "No microphone audio was detected. The system-audio track was still saved.";
  it.each([
    ["a silent 9 s meeting", { ...quiet, durationMs: 9_999 }, []],
    ["a silent 10 s meeting", { ...quiet, durationMs: 10_000 }, [mic, rules.kCaptureTexts.noComputerAudio]],
    ["no peak levels at all", { durationMs: 20_000, micStreamError: false, systemCaptureError: false }, [mic, rules.kCaptureTexts.noComputerAudio]],
    ["loud tracks", { ...quiet, durationMs: 60_000, micPeakLevel: 0.001, systemPeakLevel: 0.3 }, []],
    [
      "stream errors win over silence, one warning a track",
      { ...quiet, durationMs: 60_000, micStreamError: true, systemCaptureError: true },
      [
        "The microphone stream reported an error. Review the recovered transcript and local audio before relying on it.",
        "Computer audio capture reported an error. The microphone track was still saved.",
      ],
    ],
  ])("%s", (_name, result, warnings) => expect(rules.stopWarnings(result)).toEqual(warnings));
});

const job = (over: Partial<Job>): Job => ({ sessionId: "s1", state: "persisted", attemptCount: 0, createdAt: kT0, updatedAt: kT0, processing: false, workspaceId: "w1", ...over });

describe("meeting job status", () => {
  const signedIn = { signedIn: true, currentWorkspaceId: "w1" };
  const nextTry = new Date(2026, 11, 16, 14, 5).getTime();
  it.each([
    ["a retry waiting for its time", job({ state: "uploading", attemptCount: 2, stepError: "upload intent: HTTP 503", nextRetryAt: nextTry }), signedIn, "Retrying", "upload intent: HTTP 503 · attempt 2 of 3 · next try 14:05"],
    ["a retry with no time", job({ state: "transcribing", attemptCount: 1, stepError: "batch: timeout" }), signedIn, "Retrying", "batch: timeout · attempt 1 of 3"],
    ["a running step", job({ state: "attaching", processing: true, attemptCount: 1, stepError: "create meeting: 500" }), signedIn, "Linking", "create meeting: 500"],
    ["a running upload", job({ state: "uploading", processing: true }), signedIn, "Uploading", null],
    ["a saving step", job({ state: "updating", processing: true }), signedIn, "Saving", null],
    ["a failed job", job({ state: "failed", attemptCount: 3, stepError: "Permanent: 400" }), signedIn, "Failed", "Permanent: 400"],
    ["a queued job", job({ state: "persisted" }), signedIn, "Queued", null],
    ["a job in flight never tried", job({ state: "uploading" }), signedIn, "Queued", null],
    ["no one signed in", job({ state: "uploading", processing: true }), { signedIn: false, currentWorkspaceId: "w1" }, "Waiting", "Sign in to retry"],
    ["no workspace anywhere", job({ workspaceId: null }), { signedIn: true, currentWorkspaceId: null }, "Waiting", "Open a workspace to retry"],
    ["waiting for sign-in", job({ state: "waiting_auth" }), signedIn, "Waiting", "Waiting for you to sign in"],
    ["waiting for a workspace", job({ state: "waiting_workspace" }), signedIn, "Waiting", "Waiting for a workspace"],
  ])("%s", (_name, j, ctx, label, detail) => {
    expect(rules.statusLabel(j, ctx)).toBe(label);
    expect(rules.statusDetail(j, ctx)).toBe(detail);
  });

  it.each([
    ["one quiet job", [job({})], { attention: false, text: "Finishing meeting…" }],
    ["two quiet jobs", [job({}), job({ sessionId: "s2", state: "uploading", processing: true })], { attention: false, text: "Finishing 2 meetings…" }],
    ["a retry running needs no attention", [job({ state: "uploading", attemptCount: 1, processing: true })], { attention: false, text: "Finishing meeting…" }],
    ["a retry waiting does", [job({ state: "uploading", attemptCount: 1 })], { attention: true, text: "Recover 1 meeting" }],
    ["a failed job does", [job({}), job({ sessionId: "s2", state: "failed" })], { attention: true, text: "Recover 2 meetings" }],
    ["a job waiting for sign-in does", [job({ state: "waiting_auth" })], { attention: true, text: "Recover 1 meeting" }],
  ])("the recovery button with %s", (_name, jobs, button) => expect(rules.recoveryButtonText(jobs)).toEqual(button));

  it("the recorded date is the local day with four, two and two digits", () => {
    expect(rules.recordedDate(new Date(2026, 0, 5, 23, 59).getTime())).toBe("2026-01-05");
    expect(rules.recordedDate(new Date(987, 10, 30, 0, 0).getTime())).toBe("0987-11-30");
  });

  it("open jobs are all but the complete and the deleted", () => {
    const states = ["recording", "finalizing", "persisted", "waiting_workspace", "uploading", "attaching", "transcribing", "updating", "waiting_auth", "complete", "failed", "deleted"];
    expect(states.filter((state) => rules.isOpenJob(job({ state })))).toEqual(states.filter((s) => s !== "complete" && s !== "deleted"));
  });

  it("the bar's processing label follows the job's step", () => {
    expect(["uploading", "attaching", "transcribing", "updating", "failed"].map((state) => rules.processingLabel(job({ state })))).toEqual([
      "Uploading audio…",
      "Linking to note…",
      "Transcribing…",
      "Saving transcript…",
      null,
    ]);
    expect(rules.processingLabel(undefined)).toBeNull();
  });
});

describe("the meeting start's options", () => {
  beforeEach(() => {
    useSettingsStore.setState({ selectedAudioDeviceId: "mic1", language: "de" });
    useDictionaryWordStore.setState({
      dictionaryWordsByWorkspaceId: {
        w1: [
          { id: "a", word: "Zarn", isActive: true },
          { id: "b", word: "Kubernetes", soundsLike: "cube and eighties", isCorrection: true },
          { id: "c", word: "Gone", isActive: false },
        ],
      },
    });
  });

  it("carries the meeting model, the trimmed title, the start's workspace and its vocabulary", () => {
    expect(buildMeetingConfig({ title: "  Weekly sync ", workspaceId: "w1", noteId: "n1", language: "fr" }, "w_other")).toEqual({
      deviceId: "mic1",
      dictionaryCorrections: [{ correctSpelling: "Kubernetes", soundsLike: "cube and eighties" }],
      dictionaryHints: ["Zarn", "Kubernetes"],
      language: "fr",
      noteId: "n1",
      onlineModelId: "zarn-2",
      punctuationStyle: "full",
      removeFillerWords: true,
      title: "Weekly sync",
      useCapitalization: true,
      useParagraphs: false,
      usePunctuation: true,
      workspaceId: "w1",
    });
  });

  it.each([
    ["a blank title", { title: "   " }, "w1", { title: "Meeting Recording", workspaceId: "w1", language: "de", noteId: null }],
    ["no options, no workspace", {}, null, { title: "Meeting Recording", workspaceId: null, dictionaryHints: [] }],
  ])("%s", (_name, options, fallback, expected) => expect(buildMeetingConfig(options, fallback)).toMatchObject(expected));
});

describe("the meeting controller's guards", () => {
  let shell: FakeShell;
  let toasts: string[];
  const page = { pathname: "/w1/home", routeWorkspaceId: "w1", openNoteId: null, navigate: () => {} };
  const make = () => {
    const store = createMeetingRecordingStore(() => Date.now());
    const controller = new MeetingRecordingController({
      store,
      now: () => Date.now(),
      toast: { info: (m) => void toasts.push(`info: ${m}`), error: (m) => void toasts.push(`error: ${m}`) },
      meetingsAvailable: () => true,
      screenRecordingGranted: () => Promise.resolve(true),
      permissionGranted: () => {},
      enforceRequiredUpdate: () => Promise.resolve(false),
      announceAvailableUpdate: () => Promise.resolve(),
      currentWorkspaceId: () => "w1",
    });
    return { store, controller };
  };

  beforeEach(() => {
    vi.useFakeTimers({ now: kT0 });
    vi.spyOn(logger, "info").mockImplementation(() => {});
    vi.spyOn(logger, "warn").mockImplementation(() => {});
    shell = installFakeShell("app");
    shell.core.answer("get_meeting_recording_state", { phase: "idle" });
    toasts = [];
  });
  afterEach(() => {
    shell.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("a second start while one runs is refused with a toast and sends nothing", async () => {
    const { controller } = make();
    shell.core.answer("start_meeting_recording", { sessionId: "m1" }, 2000);
    const first = controller.startRecording({}, page);
    const second = await controller.startRecording({}, page);
    expect(second).toEqual({ status: "error", error: kMeetingTexts.alreadyStarting });
    expect(toasts).toEqual(["info: Meeting recording is still starting."]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await first).toEqual({ status: "ok", data: { sessionId: "m1" } });
    expect(shell.core.callsOf("start_meeting_recording")).toHaveLength(1);
  });

  it("a start past its limit refuses every control until the back end has been read again", async () => {
    const { store, controller } = make();
    let answer!: (v: unknown) => void;
    shell.core.answerWith("start_meeting_recording", () => new Promise((r) => (answer = r)));
    const start = controller.startRecording({}, page);
    await vi.advanceTimersByTimeAsync(kStartTimeoutMs);
    expect(await start).toEqual({ status: "error", error: kMeetingTexts.startTimedOut });
    store.setState({ phase: "RECORDING", activeSessionId: "m0" });
    expect((await controller.stopRecording(page)).status).toBe("error");
    expect(await controller.pauseRecording()).toEqual({ status: "error", error: kMeetingTexts.cannotPause });
    expect(shell.core.callsOf("stop_meeting_recording")).toEqual([]);
    // The late answer comes; the read of the back end's state decides what the store shows.
    shell.core.answer("get_meeting_recording_state", { phase: "recording", sessionId: "m1", startedAtMs: kT0 + 1000, workspaceId: "w1" });
    answer({ sessionId: "m1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ phase: "RECORDING", activeSessionId: "m1", recordingStartTime: kT0 + 1000 });
    shell.core.answer("pause_meeting_recording", null);
    expect(await controller.pauseRecording()).toEqual({ status: "ok", data: null });
  });

  it("a state check that outlives 5 s refuses the start and its late answer is not written", async () => {
    const { store, controller } = make();
    shell.core.answer("get_meeting_recording_state", { phase: "recording", sessionId: "late" }, 6000);
    const start = controller.startRecording({}, page);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await start).toEqual({ status: "error", error: "Zarn could not check the current recording state. Please try again." });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.getState()).toMatchObject({ phase: "IDLE", activeSessionId: null });
    expect(shell.core.callsOf("start_meeting_recording")).toEqual([]);
  });

  it("a start while the back end records returns the refusal and the store shows its session", async () => {
    const { store, controller } = make();
    shell.core.answer("get_meeting_recording_state", { phase: "paused", sessionId: "m9", startedAtMs: kT0 - 60_000 });
    expect(await controller.startRecording({}, page)).toEqual({ status: "error", error: "Meeting recording is already in progress" });
    expect(store.getState()).toMatchObject({ phase: "PAUSED", activeSessionId: "m9", pausedAt: kT0 });
    expect(shell.core.callsOf("start_meeting_recording")).toEqual([]);
  });
});

describe("the shared job list", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell("app");
    vi.spyOn(logger, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    shell.uninstall();
    vi.restoreAllMocks();
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("the first subscriber listens and loads, the last one's leaving stops listening and keeps the list", async () => {
    shell.core.answer("list_meeting_jobs", [job({ sessionId: "a" })]);
    const list = new MeetingJobList();
    const seen: string[][] = [];
    const one = list.subscribe(() => seen.push(list.snapshot.jobs.map((j) => j.sessionId)));
    const two = list.subscribe(() => {});
    await settle();
    expect(shell.core.listenersOf("meeting-job-changed")).toBe(1);
    expect(shell.core.callsOf("list_meeting_jobs")).toHaveLength(1);
    expect(seen).toEqual([["a"]]);
    expect(list.snapshot.bySession.a.sessionId).toBe("a");
    one();
    two();
    await settle();
    expect(shell.core.listenersOf("meeting-job-changed")).toBe(0);
    expect(list.snapshot.jobs).toHaveLength(1);
  });

  it("an error answer rejects the refresh with its text and keeps the previous list", async () => {
    shell.core.answer("list_meeting_jobs", [job({ sessionId: "a" })]);
    const list = new MeetingJobList();
    const stop = list.subscribe(() => {});
    await settle();
    shell.core.fail("list_meeting_jobs", "database is locked");
    await expect(list.refresh()).rejects.toThrow("database is locked");
    expect(list.snapshot.jobs.map((j) => j.sessionId)).toEqual(["a"]);
    stop();
  });
});

describe("the recovery toast", () => {
  // Runs the poll over scripted answers (an Error throws) and gives every toast call and read.
  async function poll(answers: Array<string | Error>, stopAfter = Infinity) {
    const shown: string[] = [];
    let reads = 0;
    let pending: (() => void) | null = null;
    const stop = startRecoveryToast({
      readState: () => {
        const a = answers[Math.min(reads++, answers.length - 1)];
        return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
      },
      show: (kind, message, o) => void shown.push(`${kind}: ${message} (${o.id}, ${o.dismissible ? "dismissible" : "fixed"}, ${o.duration})`),
      dismiss: (id) => void shown.push(`dismiss ${id}`),
      warn: () => {},
      setTimer: (fn, ms) => {
        expect(ms).toBe(1000);
        pending = fn;
        return 1;
      },
      clearTimer: () => (pending = null),
    });
    for (let i = 0; i < 10 && i < stopAfter; i++) {
      await new Promise((r) => setTimeout(r, 0));
      const next = pending as (() => void) | null;
      pending = null;
      next?.();
    }
    await new Promise((r) => setTimeout(r, 0));
    if (stopAfter !== Infinity) stop();
    // A timer left behind by the stop would read once more.
    (pending as (() => void) | null)?.();
    await new Promise((r) => setTimeout(r, 0));
    return { shown, reads };
  }

  it.each([
    [
      "a recovery that completes",
      ["checking", "recovering", "recovering", "complete"],
      ["loading: Recovering your previous recording… (meeting-audio-recovery, fixed, Infinity)", "success: Recording audio recovered. You can record again. (meeting-audio-recovery, dismissible, 4000)"],
      4,
    ],
    ["nothing to recover", ["complete"], [], 1],
    ["a failed recovery", ["recovering", "failed"], ["loading: Recovering your previous recording… (meeting-audio-recovery, fixed, Infinity)", "error: Could not recover all recording audio. (meeting-audio-recovery, dismissible, Infinity)"], 2],
    ["an unreadable state", ["checking", new Error("Actor stopped")], ["error: Could not check recording recovery. Please reopen Zarn. (meeting-audio-recovery, dismissible, Infinity)"], 2],
  ])("%s", async (_name, answers, shown, reads) => {
    expect(await poll(answers)).toEqual({ shown, reads });
  });

  it("the page going away stops the polling and dismisses the toast", async () => {
    const { shown, reads } = await poll(["recovering"], 2);
    expect(shown).toEqual(["loading: Recovering your previous recording… (meeting-audio-recovery, fixed, Infinity)", "dismiss meeting-audio-recovery"]);
    expect(reads).toBe(3);
  });
});
