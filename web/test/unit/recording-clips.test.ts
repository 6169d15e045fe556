import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

installLocalStorage();
const { ClipSaver, kIntentRetryDelaysMs } = await import("../../src/recording/clips");
const { useAuthStore } = await import("../../src/stores/account");
const { kDefaultPersonaSettings } = await import("../../src/stores/settings");
const { logger } = await import("../../src/bootstrap/logger");
type Services = ConstructorParameters<typeof ClipSaver>[0];

const kFolder = "/run/t/zarn";
const kTake = `${kFolder}/take-1.opus`;
const kBytes = [0x4f, 0x67, 0x67, 0x53, 1, 2, 3];

// The hosted backend as the clip saver sees it: each call recorded, answers scripted per name.
function fakeHosted() {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const failures = new Map<string, unknown[]>();
  const answer = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ name, args });
    const queued = failures.get(name);
    if (queued?.length) throw queued.shift();
    if (name === "uploads:createIntent")
      return {
        upload: { method: "PUT", url: "https://objects.test/put/aud_1", headers: { "content-type": "audio/opus" } },
        pathname: "aud_1.opus",
        uploadToken: "tok_1",
        url: "https://objects.test/aud_1.opus",
      };
    if (name === "transcriptions:createSuccessfulQuick") return { _id: "t_1", status: "SUCCESS" };
    return null;
  };
  return {
    calls,
    names: () => calls.map((c) => c.name),
    failNext: (name: string, ...errors: unknown[]) => failures.set(name, errors),
    mutation: answer,
    action: answer,
  };
}

const take = (over: Partial<{ privateMode: boolean; userId: string }> = {}) => ({
  workspaceId: "w_ada",
  userId: "u_ada",
  language: "en",
  modelId: "dictation",
  privateMode: false,
  settings: { ...kDefaultPersonaSettings },
  startedAt: 1,
  ...over,
});

let shell: FakeShell;
let hosted: ReturnType<typeof fakeHosted>;
let notices: string[];
let tracked: Array<[string, Record<string, unknown>]>;
let online: boolean;
let sleeps: number[];
let stale: string[];
let saver: InstanceType<typeof ClipSaver>;

function services(over: Partial<Services> = {}): Services {
  return {
    hosted,
    now: () => 1_700_000_000_000,
    sleep: async (ms) => void sleeps.push(ms),
    isOnline: () => online,
    notify: (_tone, message) => void notices.push(message),
    track: (event, properties) => void tracked.push([event, properties]),
    signedInUserId: () => useAuthStore.getState().user?.id ?? null,
    currentWorkspaceId: () => "w_ada",
    enforceRequiredUpdate: async () => false,
    markStale: (w, u) => void stale.push(`${w}/${u}`),
    ...over,
  };
}

beforeEach(() => {
  shell = installFakeShell("app");
  shell.core
    .answer("plugin:path|resolve_directory", "/run/t")
    .answerWith("plugin:path|join", (a) => (a.paths as string[]).join("/"))
    .answer("plugin:fs|read_file", Uint8Array.from(kBytes))
    .answer("plugin:fs|remove", null)
    .answer("upload_signed_file", null);
  hosted = fakeHosted();
  notices = [];
  tracked = [];
  sleeps = [];
  stale = [];
  online = true;
  useAuthStore.setState({ isAuthenticated: true, user: { id: "u_ada" } as never });
  saver = new ClipSaver(services());
  vi.spyOn(logger, "warn").mockImplementation(() => {});
  vi.spyOn(logger, "error").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

const removed = () => shell.core.callsOf("plugin:fs|remove").map((c) => c.args.path);
const events = (name: string) => shell.core.callsOf("plugin:event|emit").filter((c) => c.args.event === name).map((c) => c.args.payload);

describe("saving a take as a clip", () => {
  it("uploads the take file by a signed PUT and records the clip in the take's workspace", async () => {
    await saver.persistTranscription({ take: take(), audioPath: kTake, text: "  Hello there  world ", durationMs: 2600, editInstruction: " make it formal " });
    const upload = shell.core.callsOf("upload_signed_file");
    expect(upload.map((c) => c.args)).toEqual([
      { url: "https://objects.test/put/aud_1", method: "PUT", headers: [{ key: "content-type", value: "audio/opus" }], path: kTake },
    ]);
    const intent = hosted.calls.find((c) => c.name === "uploads:createIntent")!.args;
    expect(intent).toEqual({ contentType: "audio/opus", filename: "online-1700000000000.opus", purpose: "quick-transcription", sizeBytes: kBytes.length, workspaceId: "w_ada" });
    const record = hosted.calls.find((c) => c.name === "transcriptions:createSuccessfulQuick")!.args;
    expect(record).toEqual({
      duration: 2600,
      language: "en",
      metadata: {
        modelId: "dictation",
        source: "recording",
        transcriptionMethod: "online",
        transcriptionSettings: kDefaultPersonaSettings,
        editInstruction: "make it formal",
        editMode: true,
      },
      micBlobUrl: "https://objects.test/aud_1.opus",
      transcript: "Hello there  world",
      wordCount: 3,
      workspaceId: "w_ada",
    });
    expect(tracked).toEqual([["clip_created", { durationSeconds: 3, editMode: true, modelId: "dictation", transcriptionMethod: "online", wordCount: 3 }]]);
    expect(events("transcription-complete")).toEqual([{ text: "Hello there  world" }]);
    expect(stale).toEqual(["w_ada/u_ada"]);
    // A saved take's file stays in the take folder.
    expect(removed()).toEqual([]);
    expect(notices).toEqual([]);
  });

  it("in private mode uploads nothing and records no event, but announces the text and removes the file", async () => {
    await saver.persistTranscription({ take: take({ privateMode: true }), audioPath: kTake, text: "secret" });
    expect(hosted.calls).toEqual([]);
    expect(shell.core.callsOf("upload_signed_file")).toEqual([]);
    expect(tracked).toEqual([]);
    expect(events("transcription-complete")).toEqual([{ text: "secret" }]);
    expect(removed()).toEqual([kTake]);
  });

  it("keeps the file and asks for the right account when the user changed before the save", async () => {
    useAuthStore.setState({ user: { id: "u_bob" } as never });
    await saver.persistTranscription({ take: take(), audioPath: kTake, text: "hello" });
    expect(notices).toEqual(["Sign in with the recording account before saving this audio."]);
    expect(hosted.calls).toEqual([]);
    expect(removed()).toEqual([]);
  });

  it.each([
    ["an empty transcript", { text: "   " }, [], [kTake]],
    ["offline", { online: false }, ["Upload failed. Check your connection and try again."], [kTake]],
    ["a required update", { update: true }, [], [kTake]],
    ["a blank path", { audioPath: " " }, ["Failed to save recording: missing audio file."], []],
  ])("%s: nothing is uploaded", async (_name, c: { text?: string; online?: boolean; update?: boolean; audioPath?: string }, said, gone) => {
    online = c.online ?? true;
    saver = new ClipSaver(services({ enforceRequiredUpdate: async () => c.update === true }));
    await saver.persistTranscription({ take: take(), audioPath: c.audioPath ?? kTake, text: c.text ?? "hello" });
    expect(hosted.calls).toEqual([]);
    expect(notices).toEqual(said);
    expect(removed()).toEqual(gone);
  });

  it("a path outside the take folder is neither read, uploaded nor removed", async () => {
    for (const path of ["/home/ada/.ssh/id_ed25519", `${kFolder}/../x`, "/run/t/ZARN/take.opus"]) {
      await saver.persistTranscription({ take: take(), audioPath: path, text: "hello" });
    }
    expect(shell.core.callsOf("plugin:fs|read_file")).toEqual([]);
    expect(hosted.calls).toEqual([]);
    expect(removed()).toEqual([]);
    expect(notices).toEqual(Array(3).fill("Upload failed. Transcript was not saved."));
  });

  it("a failed upload says the transcript was not saved and removes the file", async () => {
    shell.core.fail("upload_signed_file", "HTTP request failed: 403");
    await saver.persistTranscription({ take: take(), audioPath: kTake, text: "hello" });
    expect(hosted.names()).toEqual(["uploads:createIntent"]);
    expect(notices).toEqual(["Upload failed. Transcript was not saved."]);
    expect(removed()).toEqual([kTake]);
    expect(events("transcription-complete")).toEqual([]);
  });

  it("a record the server marks failed is a failed save", async () => {
    hosted.mutation = hosted.action = async (name, args) => {
      hosted.calls.push({ name, args });
      return name === "uploads:createIntent"
        ? { upload: { method: "PUT", url: "u", headers: {} }, pathname: "p", uploadToken: "t", url: "o" }
        : { status: "FAIL" };
    };
    await saver.persistTranscription({ take: take(), audioPath: kTake, text: "hello" });
    expect(notices).toEqual(["Upload failed. Transcript was not saved."]);
    expect(removed()).toEqual([kTake]);
  });

  it("going offline between the upload and the record discards the uploaded object", async () => {
    shell.core.answerWith("upload_signed_file", () => {
      online = false;
      return null;
    });
    await saver.persistTranscription({ take: take(), audioPath: kTake, text: "hello" });
    expect(hosted.names()).toEqual(["uploads:createIntent", "uploads:discard"]);
    expect(hosted.calls[1].args).toEqual({ uploadToken: "tok_1", url: "https://objects.test/aud_1.opus" });
    expect(notices).toEqual(["Upload failed. Transcript was not saved."]);
  });
});

describe("upload intents", () => {
  const file = () => new File([Uint8Array.from(kBytes)], "a.opus", { type: "audio/opus" });
  const status = (n: number) => Object.assign(new Error(`status ${n}`), { data: { status: n } });

  it("an intent failing 503 three times is tried a fourth time after 250, 750 and 1500 ms", async () => {
    hosted.failNext("uploads:createIntent", status(503), status(503), status(503));
    const uploaded = await saver.uploadWithIntent({ file: file(), localPath: kTake });
    expect(uploaded).toEqual({ pathname: "aud_1.opus", uploadToken: "tok_1", url: "https://objects.test/aud_1.opus" });
    expect(hosted.names()).toEqual(Array(4).fill("uploads:createIntent"));
    expect(sleeps).toEqual([...kIntentRetryDelaysMs]);
    expect(sleeps).toEqual([250, 750, 1500]);
  });

  it("a fourth failure and a 400 are thrown", async () => {
    hosted.failNext("uploads:createIntent", status(503), status(503), status(503), status(503));
    await expect(saver.uploadWithIntent({ file: file(), localPath: kTake })).rejects.toThrow("status 503");
    expect(hosted.calls).toHaveLength(4);
    hosted.calls.length = 0;
    sleeps = [];
    hosted.failNext("uploads:createIntent", status(400));
    await expect(saver.uploadWithIntent({ file: file(), localPath: kTake })).rejects.toThrow("status 400");
    expect(hosted.calls).toHaveLength(1);
    expect(sleeps).toEqual([]);
  });

  it("refuses a header that is not text and reports progress 99 then 100", async () => {
    const progress: number[] = [];
    await saver.uploadWithIntent({ file: file(), localPath: kTake, onProgress: (p) => progress.push(p) });
    expect(progress).toEqual([99, 100]);
    hosted.action = async () => ({ upload: { method: "PUT", url: "u", headers: { "x-size": 7 } }, pathname: "p", uploadToken: "t", url: "o" });
    await expect(saver.uploadWithIntent({ file: file(), localPath: kTake })).rejects.toThrow("Signed upload field 'x-size' was not a string");
  });
});
