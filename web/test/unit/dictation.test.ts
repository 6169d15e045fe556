import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

installLocalStorage();
const { QuickRecordingController, kMaxQuickRecordingMs } = await import("../../src/recording/quick-recording");
const { RecordingRouter } = await import("../../src/recording/shortcut-router");
const { NotificationRoute } = await import("../../src/recording/island");
const { useAuthStore, useWorkspaceStore } = await import("../../src/stores/account");
const { useSettingsStore } = await import("../../src/stores/settings");
const { usePermissionsStore } = await import("../../src/stores/simple");
const { logger } = await import("../../src/bootstrap/logger");
type Clips = ConstructorParameters<typeof QuickRecordingController>[0]["clips"];

const kT0 = Date.UTC(2026, 11, 16, 8);
const kPath = "/run/t/zarn/take.opus";
const b64url = (v: unknown) => Buffer.from(JSON.stringify(v)).toString("base64url");
const tokenFor = (workspaceId: string, secondsLeft: number) =>
  `${b64url({})}.${b64url({ sub: "u_ada", wid: workspaceId, iat: kT0 / 1000 - 60, exp: kT0 / 1000 + secondsLeft })}.s`;

let shell: FakeShell;
let mints: string[];
let persisted: Array<{ audioPath: string; text: string; workspaceId: string }>;
let toasts: string[];
let islands: string[];
let controller: InstanceType<typeof QuickRecordingController>;
let router: InstanceType<typeof RecordingRouter>;
let meetingRecording: boolean;

const team = { id: "w_team", name: "Team", type: "TEAM" as const, owner: { id: "u_ada", name: "", email: "", avatarUrl: null }, _count: { members: 2 } };

beforeEach(() => {
  vi.useFakeTimers({ now: kT0 });
  shell = installFakeShell("app");
  shell.core
    .answer("set_worker_token", null)
    .answer("play_recording_cue", null)
    .answer("start_recording", null)
    .answer("stop_recording", { text: "Hello world.", audioPath: kPath, peakLevel: 0.2, durationMs: 1200 })
    .answer("get_audio_devices", [])
    .answer("get_selected_audio_device_id", null)
    .answer("plugin:path|resolve_directory", "/run/t")
    .answerWith("plugin:path|join", (a) => (a.paths as string[]).join("/"))
    .answer("plugin:fs|remove", null);
  mints = [];
  persisted = [];
  toasts = [];
  islands = [];
  meetingRecording = false;
  useAuthStore.setState({ isAuthenticated: true, user: { id: "u_ada", profileType: null } as never, workerToken: null, workerTokenOwnerIdentity: null });
  useWorkspaceStore.setState({ currentWorkspace: team, personalWorkspaceId: "w_ada" });
  useSettingsStore.setState({ audioDevices: [{ id: "mic1", name: "USB Audio", isDefault: true }], selectedAudioDeviceId: "mic1", soundCuesEnabled: true, englishAccent: "auto" });
  usePermissionsStore.setState({ permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } });
  const route = new NotificationRoute(
    (_tone, m) => void toasts.push(m),
    (_tone, m) => void islands.push(m),
  );
  const clips = {
    persistTranscription: async (a: { audioPath: string; text: string; take: { workspaceId: string } }) =>
      void persisted.push({ audioPath: a.audioPath, text: a.text, workspaceId: a.take.workspaceId }),
  } as unknown as Clips;
  controller = new QuickRecordingController({
    hosted: {
      mutation: async (name, args) => {
        mints.push(`${name} ${String(args.workspaceId)}`);
        return { workerToken: tokenFor(String(args.workspaceId), 86_000), ownerIdentity: "sub-ada" };
      },
      action: async () => null,
    },
    clips,
    notify: route.notify,
    now: () => Date.now(),
    meetingRecording: () => meetingRecording,
    origin: () => "zarn://localhost",
  });
  router = new RecordingRouter(controller, route, { now: () => Date.now(), online: () => true });
  for (const level of ["warn", "error", "info"] as const) vi.spyOn(logger, level).mockImplementation(() => {});
});
afterEach(() => {
  controller.unmount();
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const calls = (cmd: string) => shell.core.callsOf(cmd);
const cues = () => calls("play_recording_cue").map((c) => c.args.cue);
const flush = () => vi.advanceTimersByTimeAsync(0);

describe("starting a take", () => {
  it("in a team workspace the take, its token and its options name the personal workspace", async () => {
    expect(await controller.startRecording()).toBe(true);
    expect(mints).toEqual(["users:createWorkerToken w_ada"]);
    const [start] = calls("start_recording");
    const options = start.args.options as Record<string, unknown>;
    expect(options.workspaceId).toBe("w_ada");
    // 19 members less the two left out when unset (profile type, automatic accent); never the context.
    expect(Object.keys(options).sort()).toEqual(
      [
        "autoPaste", "dictionaryCorrections", "dictionaryHints", "editMode", "enterMode", "language", "onlineModelId", "origin",
        "punctuationStyle", "rambleMode", "removeFillerWords", "snippets", "useCapitalization", "useParagraphs", "usePunctuation",
        "useSpokenPunctuation", "workspaceId",
      ].sort(),
    );
    expect(options.onlineModelId).toBe("dictation");
    expect(controller.phase).toBe("RECORDING");
    expect(cues()).toEqual(["start"]);
  });

  it.each([
    ["under one hour left", tokenFor("w_ada", 3000), 1],
    ["issued for another workspace", tokenFor("w_team", 86_000), 1],
    ["fresh for this workspace", tokenFor("w_ada", 86_000), 0],
  ])("a cached token %s: new mints counted", async (_name, token, n) => {
    useAuthStore.setState({ workerToken: token, workerTokenOwnerIdentity: "sub-ada" });
    await controller.startRecording();
    expect(mints).toHaveLength(n);
    expect(calls("start_recording")).toHaveLength(1);
  });

  it("a team workspace without a personal one refuses before anything runs", async () => {
    useWorkspaceStore.setState({ personalWorkspaceId: null });
    expect(await controller.startRecording()).toBe(false);
    expect(toasts).toEqual(["Unable to resolve your personal workspace. Please wait for sync to complete and try again."]);
    expect(calls("start_recording")).toEqual([]);
  });

  it("without a microphone plays the error cue even with cues off, and the next start runs afresh", async () => {
    useSettingsStore.setState({ audioDevices: [], selectedAudioDeviceId: null, soundCuesEnabled: false });
    expect(await controller.startRecording()).toBe(false);
    expect(cues()).toEqual(["error"]);
    expect(toasts).toEqual(["No microphone selected. Please select a microphone in Settings."]);
    useSettingsStore.setState({ audioDevices: [{ id: "mic2", name: "Desk", isDefault: true }], selectedAudioDeviceId: "mic2" });
    // The 100 ms tail of the failed attempt still refuses.
    expect(await controller.startRecording()).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(await controller.startRecording()).toBe(true);
  });

  it("a failed start command is rethrown, leaves the phase idle and plays the error cue", async () => {
    shell.core.fail("start_recording", "Failed to start input stream for 'USB Audio'");
    await expect(controller.startRecording()).rejects.toThrow("Failed to start input stream");
    expect(controller.phase).toBe("IDLE");
    expect(cues()).toEqual(["error"]);
  });
});

describe("judging a stopped take", () => {
  async function stopWith(result: unknown) {
    shell.core.answer("stop_recording", result);
    await controller.startRecording();
    const outcome = controller.stopRecording();
    return outcome;
  }

  it("a quiet thank-you is refused with the device's name, the error cue, and nothing saved", async () => {
    useSettingsStore.setState({ soundCuesEnabled: false });
    await expect(stopWith({ text: "Thank you.", peakLevel: 0.005, audioPath: kPath })).rejects.toThrow("No audio detected [guard]");
    await flush();
    expect(toasts).toEqual([`No audio detected from "USB Audio". Check if your microphone is muted or select a different device in Settings.`]);
    expect(cues()).toEqual(["error"]);
    expect(persisted).toEqual([]);
    expect(controller.phase).toBe("IDLE");
  });

  it.each([
    ["loud enough", 0.02],
    ["no peak reported", null],
  ])("the same take %s is saved on the next turn", async (_name, peakLevel) => {
    const done = await stopWith({ text: "Thank you.", peakLevel, audioPath: ` ${kPath} ` });
    expect(done).toEqual({ text: "Thank you." });
    expect(controller.phase).toBe("IDLE");
    expect(persisted).toEqual([]);
    await flush();
    expect(persisted).toEqual([{ audioPath: kPath, text: "Thank you.", workspaceId: "w_ada" }]);
    expect(cues()).toEqual(["start", "end"]);
  });

  it("a deletion edit plays the end cue, saves nothing and releases the file", async () => {
    await stopWith({ text: "", editApplied: true, audioPath: kPath, peakLevel: 0.3 });
    await flush();
    expect(cues()).toEqual(["start", "end"]);
    expect(persisted).toEqual([]);
    expect(calls("plugin:fs|remove").map((c) => c.args.path)).toEqual([kPath]);
  });

  it("a take with only a save id is saved once the deferred audio has a path", async () => {
    shell.core.answer("wait_for_deferred_recording_audio", kPath, 50);
    await stopWith({ text: "hi", audioSaveId: "save-1", peakLevel: 0.3 });
    await vi.advanceTimersByTimeAsync(60);
    expect(calls("wait_for_deferred_recording_audio").map((c) => c.args)).toEqual([{ audioSaveId: "save-1" }]);
    expect(persisted).toEqual([{ audioPath: kPath, text: "hi", workspaceId: "w_ada" }]);
  });

  it("a take with neither a path nor a save id fails and says so once", async () => {
    await expect(stopWith({ text: "hi", peakLevel: 0.3 })).rejects.toThrow("Session ended without audioPath or audioSaveId");
    expect(toasts).toEqual(["Recording failed to save audio file."]);
    expect(cues()).toEqual(["start", "end"]);
  });

  it("a failed stop command goes back to idle with its class's message, and the next take starts", async () => {
    shell.core.fail("stop_recording", "Worker error: overloaded");
    await controller.startRecording();
    await expect(controller.stopRecording()).rejects.toThrow("Worker error");
    expect(toasts).toEqual(["Could not process clip."]);
    expect(controller.phase).toBe("IDLE");
    await vi.advanceTimersByTimeAsync(100);
    shell.core.answer("stop_recording", { text: "ok", audioPath: kPath, peakLevel: 0.3 });
    expect(await controller.startRecording()).toBe(true);
  });

  it("a take still recording after 15 minutes stops with the warning and is saved", async () => {
    await controller.startRecording();
    await vi.advanceTimersByTimeAsync(kMaxQuickRecordingMs - 1);
    expect(calls("stop_recording")).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(calls("stop_recording")).toHaveLength(1);
    expect(toasts).toEqual(["Quick recordings stop at 15 minutes. Finishing this transcript now."]);
    expect(persisted).toEqual([{ audioPath: kPath, text: "Hello world.", workspaceId: "w_ada" }]);
    expect(kMaxQuickRecordingMs).toBe(900_000);
  });

  it("a meeting that records silences the cues", async () => {
    meetingRecording = true;
    await controller.startRecording();
    await controller.stopRecording();
    expect(cues()).toEqual([]);
  });
});

describe("routing requests", () => {
  it("a shortcut press while start_recording runs stops the take right after it starts", async () => {
    shell.core.answer("start_recording", null, 300);
    router.onShortcut(true);
    await vi.advanceTimersByTimeAsync(150);
    expect(calls("start_recording")).toHaveLength(1);
    router.onShortcut(true);
    expect(calls("stop_recording")).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls("stop_recording")).toHaveLength(1);
    await flush();
    expect(controller.phase).toBe("IDLE");
  });

  it("a stop asked for before the start command is sent cancels the start", async () => {
    // The token mint is still running when the stop comes.
    shell.core.answer("set_worker_token", null, 100);
    router.onShortcut(true);
    await vi.advanceTimersByTimeAsync(10);
    router.onShortcut(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls("start_recording")).toEqual([]);
    expect(controller.phase).toBe("IDLE");
  });

  it("two button clicks 50 ms apart start once; a forced stop is never debounced", async () => {
    // The start is still in flight at the second click: counted, it would stop the take.
    shell.core.answer("start_recording", null, 100);
    const track: string[] = [];
    router.onButton(true, (a) => track.push(a));
    await vi.advanceTimersByTimeAsync(50);
    router.onButton(true, (a) => track.push(a));
    await vi.advanceTimersByTimeAsync(150);
    expect(calls("start_recording")).toHaveLength(1);
    expect(calls("stop_recording")).toEqual([]);
    expect(controller.isRecording).toBe(true);
    router.onShortcut(true);
    await flush();
    expect(calls("stop_recording")).toHaveLength(1);
    expect(track).toEqual(["start", "start"]);
  });

  it("a shortcut event false while recording stops the take", async () => {
    router.onShortcut(true);
    await vi.advanceTimersByTimeAsync(200);
    router.onShortcut(false);
    await flush();
    expect(calls("stop_recording")).toHaveLength(1);
  });

  it("messages go to the island after a shortcut start and to toasts after a button start", async () => {
    shell.core.fail("start_recording", "no default input device");
    router.onShortcut(true);
    await vi.advanceTimersByTimeAsync(200);
    router.onButton(true, () => {});
    await vi.advanceTimersByTimeAsync(200);
    const said = "No microphone is currently available. Connect or enable one in system settings.";
    expect(islands).toEqual([said]);
    expect(toasts).toEqual([said]);
  });

  it.each([
    ["signed out", () => useAuthStore.setState({ isAuthenticated: false }), []],
    ["no microphone permission", () => usePermissionsStore.setState({ permissionsGranted: { accessibility: true, microphone: false, screenRecording: false } }), []],
    ["the update dialog blocking", () => void ((window as unknown as { __zarnUpdateBlocking?: boolean }).__zarnUpdateBlocking = true), []],
    ["disabled", () => router.setDisabled(true), []],
  ])("%s: a start request does nothing", async (_name, arrange, said) => {
    arrange();
    router.onShortcut(true);
    router.onButton(true, () => {});
    await vi.advanceTimersByTimeAsync(200);
    expect(calls("start_recording")).toEqual([]);
    expect(toasts).toEqual(said);
    delete (window as unknown as { __zarnUpdateBlocking?: boolean }).__zarnUpdateBlocking;
  });

  it("offline, a start says so and the next press after coming back starts", async () => {
    let online = false;
    router = new RecordingRouter(controller, new NotificationRoute((_t, m) => void toasts.push(m)), { now: () => Date.now(), online: () => online });
    router.onButton(true, () => {});
    await vi.advanceTimersByTimeAsync(200);
    expect(toasts).toEqual(["Reconnect to the internet before recording."]);
    online = true;
    router.onButton(true, () => {});
    await vi.advanceTimersByTimeAsync(200);
    expect(calls("start_recording")).toHaveLength(1);
  });
});
