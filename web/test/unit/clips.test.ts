import { describe, expect, it, vi } from "vitest";
import type { TranscribeFileOptions } from "../../src/client";
import { createClipActions, type ClipDeps } from "../../src/pages/clips/clip-actions";
import type { DictionaryWord } from "../../src/pages/resources/items";
import * as logic from "../../src/pages/clips/clip-logic";

const clip = (over: Partial<logic.Clip> = {}): logic.Clip => ({
  id: "c1",
  createdAt: 1_700_000_000_000,
  status: "SUCCESS",
  micTranscript: "hello\n\n  world  ",
  micBlobUrl: "aud_ABCDEFGHIJKLMNOP.ogg",
  language: "",
  ...over,
});

describe("audio references", () => {
  it.each([
    ["https://cdn.example/a.ogg", "cloud"],
    ["HTTP://cdn.example/a.ogg", "cloud"],
    ["r2://bucket/a.ogg", "cloud"],
    ["aud_ABCDEFGHIJKLMNOP.ogg", "cloud"],
    ["null/aud_ABCDEFGHIJKLMNOP.opus", "cloud"],
    ["undefined/aud_ABCDEFGHIJKLMNOP.opus", "cloud"],
    ["aud_SHORT.ogg", "neither"],
    ["aud_ABCDEFGHIJKLMNOP.OGG", "neither"],
    ["file:///tmp/zarn/a.ogg", "local"],
    ["/tmp/zarn/a.ogg", "local"],
    ["\\\\server\\share\\a.ogg", "local"],
    ["C:\\Users\\a.ogg", "local"],
    ["relative/a.ogg", "neither"],
  ])("%s is %s", (ref, kind) => {
    const found = logic.isCloudReference(clip({ micBlobUrl: ref })) ? "cloud" : logic.isLocalReference(ref) ? "local" : "neither";
    expect(found).toBe(kind);
  });

  it("names files, notes, replacements and types as the list needs them", () => {
    expect(logic.downloadFileName("https://x/y/take.opus?sig=1", 5)).toBe("take.opus");
    expect(logic.downloadFileName("https://x/", 5)).toBe("recording-5.opus");
    expect(logic.noteContentFromText(" one \n\n two")).toEqual([
      { type: "title", children: [{ text: "" }] },
      { type: "p", children: [{ text: "one" }] },
      { type: "p", children: [{ text: "two" }] },
    ]);
    expect(logic.noteContentFromText("  \n")).toHaveLength(2);
    expect(
      logic.replaceParams([
        { text: " Sig ", expansion: "Best,\nAda  ", isActive: true },
        { text: "sig", expansion: "again", isActive: true },
        { text: "off", expansion: "x", isActive: false },
        { text: "blank", expansion: "   ", isActive: true },
      ]),
    ).toEqual(["sig:Best,\nAda"]);
    expect(["a.WAV", "b.mp3?x=1", "c", "d.toolongext1"].map((r) => logic.audioMimeType(logic.audioExtension(r)))).toEqual([
      "audio/wav",
      "audio/mpeg",
      "audio/ogg",
      "audio/ogg",
    ]);
    expect(logic.clipLanguage("  ")).toBe("en");
  });
});

describe("the queries a removed or added clip refetches", () => {
  it.each<[unknown[], boolean]>([
    [["user", "transcriptions", { limit: 20, offset: 0, search: "", workspaceId: "w" }], true],
    [["quick-transcriptions"], true],
    [["user", "stats"], true],
    [["workspace", "w"], true],
    [["workspaces:get", "w"], true],
    [["workspaces:listForCurrentUser"], true],
    [["stats:getUserStats", "w"], true],
    [["user"], false],
    [["users:getCurrent"], false],
    [["notes", "w", {}], false],
    [["dictionary-words", "w"], false],
  ])("%j: %s", (key, refetched) => {
    expect(logic.changedByClips(key)).toBe(refetched);
  });
});

describe("the Created column", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0, 0);
  const min = 60_000;
  const day = 24 * 60 * min;
  it.each<[string, unknown, string]>([
    ["under a minute", now - 59_000, "< 1 min ago"],
    ["two minutes", now - 2 * min, "2 mins ago"],
    ["five hours", now - 5 * 60 * min, "5h ago"],
    ["three weeks", now - 21 * day, "3w ago"],
    ["two years", now - 730 * day, "2y ago"],
    ["a creation time the backend left out", undefined, "—"],
    ["a creation time that is not a number", "yesterday", "—"],
  ])("%s", (_name, createdAt, text) => {
    expect(logic.createdText(logic.clipFromHosted({ id: "c1", createdAt }), now)).toBe(text);
  });

  it("names the download of an address without a file after a creation time only when it has one", () => {
    expect(logic.downloadFileName("https://x/", logic.clipFromHosted({ id: "c1" }).createdAt)).toBe("recording-0.opus");
  });
});

function rig(over: Partial<ClipDeps> = {}) {
  const log: string[] = [];
  const toasts: string[] = [];
  const player = { src: "", state: "stopped", ended: () => {} };
  const deps: ClipDeps = {
    helpers: {
      fetchQuickAudioUrl: async (id) => (log.push(`signed ${id}`), { url: `https://signed.example/${id}.ogg?sig=1` }),
      downloadRemoteAudio: async (_url, prefix) => (log.push(`download ${prefix}`), `/tmp/zarn/${prefix}.ogg`),
      isUnderTempAudioDir: async (path) => path.startsWith("/tmp/zarn/"),
      readAudioFile: async (_p, name, type) => (log.push(`read ${name} ${type}`), new File([], name, { type })),
      createQuickTranscription: async (args) => void log.push(`create ${String((args.metadata as { retryOf: string }).retryOf)}`),
      removeFile: async (path) => void log.push(`remove ${path}`),
    },
    commands: {
      prepareAudioForPlayback: async (p) => (log.push(`prepare ${p}`), { status: "ok", data: `${p}.prepared` }),
      downloadAudioFile: async (url, name) => (log.push(`save ${url} ${name}`), { status: "ok", data: null }),
      saveAudioFileToDownloads: async (p, name) => (log.push(`copy ${p} ${name}`), { status: "ok", data: null }),
      transcribeAudioFileCommand: async (o) => (log.push(`transcribe ${o.audioPath} ${o.language}`), { status: "ok", data: { text: "again" } }),
    },
    player: {
      load: (src) => void (player.src = src),
      play: async () => void (player.state = "playing"),
      pause: () => void (player.state = "paused"),
      stop: () => void (player.state = "stopped"),
      onEnded: (h) => void (player.ended = h),
    },
    assetUrl: (p) => `asset://localhost${p}`,
    workspaceId: () => "personal",
    isOnline: () => true,
    now: () => 42,
    snippets: async () => [],
    vocabulary: async () => [],
    persona: () => ({}),
    settingsLanguage: () => "de",
    removeClips: async (ids) => void log.push(`delete ${ids.join(",")}`),
    refreshClipQueries: () => void log.push("refresh clip queries"),
    createNote: async () => "n9",
    openNote: (ws, id) => void log.push(`open ${ws} ${id}`),
    copy: async () => {},
    refetch: () => void log.push("refetch list"),
    toast: { success: (t) => void toasts.push(t), error: (t) => void toasts.push(t), info: (t) => void toasts.push(t) },
    log: (m) => void log.push(m),
    ...over,
  };
  return { actions: createClipActions(deps), deps, log, toasts, player };
}

describe("playback", () => {
  it("plays a cloud clip through its signed address and the asset scheme, and the same button pauses and resumes it", async () => {
    const r = rig();
    const first = clip({ micBlobUrl: "null/aud_ABCDEFGHIJKLMNOP.opus" });
    await r.actions.play(first);
    expect(r.log).toEqual(["signed c1", "download playback-c1", "prepare /tmp/zarn/playback-c1.ogg"]);
    expect(r.player).toMatchObject({ src: "asset://localhost/tmp/zarn/playback-c1.ogg.prepared", state: "playing" });
    await r.actions.play(first);
    expect(r.actions.playback()).toEqual({ loaded: "c1", playing: false });
    expect(r.player.state).toBe("paused");
    await r.actions.play(first);
    expect(r.player.state).toBe("playing");
    expect(r.log.filter((l) => l.startsWith("prepare"))).toHaveLength(1);
  });

  it("stops the first clip and loads the second into the one player; the end clears the mark", async () => {
    const r = rig();
    await r.actions.play(clip());
    await r.actions.play(clip({ id: "c2", micBlobUrl: "file:///tmp/zarn/b.ogg" }));
    expect(r.player.src).toBe("asset://localhost/tmp/zarn/b.ogg.prepared");
    expect(r.actions.playback()).toEqual({ loaded: "c2", playing: true });
    r.player.ended();
    expect(r.actions.playback()).toEqual({ loaded: null, playing: false });
  });

  it.each([
    ["relative/a.ogg", "Failed to play audio: No valid audio source available for playback"],
    ["  ", "Failed to play audio: No audio file available"],
  ])("refuses %j", async (ref, message) => {
    const r = rig();
    await r.actions.play(clip({ micBlobUrl: ref }));
    expect(r.toasts).toEqual([message]);
    expect(r.log.filter((l) => l.startsWith("prepare"))).toEqual([]);
  });

  it("reports a signed address that is not a web address", async () => {
    const base = rig();
    const bad = rig({ helpers: { ...base.deps.helpers, fetchQuickAudioUrl: async () => ({ url: "r2://x" }) } });
    await bad.actions.play(clip());
    expect(bad.toasts).toEqual(["Failed to play audio: Audio file is not available in cloud storage"]);
  });
});



describe("regenerating a clip", () => {
  it("refuses a local file outside the temporary folder and sends nothing", async () => {
    const r = rig();
    await r.actions.regenerate(clip({ micBlobUrl: "/home/ada/secret.ogg" }));
    expect(r.toasts).toEqual(["Retrying clip…", "Refusing to read audio from an unsafe local path"]);
    expect(r.log.filter((l) => /^(transcribe|read|create)/.test(l))).toEqual([]);
  });

  it("transcribes a cloud clip's download again, stores it as a new clip and removes the download", async () => {
    const r = rig();
    await r.actions.regenerate(clip());
    expect(r.log).toEqual([
      "signed c1",
      "download retry-c1-42",
      "transcribe /tmp/zarn/retry-c1-42.ogg de",
      "read retry-c1.ogg audio/ogg",
      "create c1",
      "refresh clip queries",
      "refetch list",
      "remove /tmp/zarn/retry-c1-42.ogg",
    ]);
    expect(r.toasts).toEqual(["Retrying clip…", "Retry saved as a new clip"]);
  });

  it("removes the download even when the transcription fails", async () => {
    const base = rig();
    const r = rig({
      commands: { ...base.deps.commands, transcribeAudioFileCommand: async () => ({ status: "error", error: "Transcription service unavailable" }) },
    });
    await r.actions.regenerate(clip());
    expect(r.toasts.at(-1)).toBe("Transcription service unavailable");
    expect(r.log.at(-1)).toBe("remove /tmp/zarn/retry-c1-42.ogg");
  });
});

describe("regenerating with the workspace's vocabulary", () => {
  const w = (over: Partial<DictionaryWord>): DictionaryWord =>
    ({ id: "w", word: "Zarn", soundsLike: null, isCorrection: false, isActive: true, ...over }) as DictionaryWord;

  it("hints every active word, corrections included, and maps the corrections that have a sounds-like form", async () => {
    let sent: TranscribeFileOptions | undefined;
    const base = rig();
    const r = rig({
      vocabulary: async () => [
        w({ word: "Zarn" }),
        w({ word: "Kubernetes", isCorrection: true, soundsLike: " cooper netties " }),
        w({ word: "Ada", isCorrection: true, soundsLike: "  " }),
        w({ word: "Retired", isActive: false }),
        w({ word: "Gone", isCorrection: true, soundsLike: "gun", isActive: false }),
      ],
      commands: { ...base.deps.commands, transcribeAudioFileCommand: async (o) => ((sent = o), { status: "ok", data: { text: "again" } }) },
    });
    await r.actions.regenerate(clip());
    expect(sent?.dictionaryHints).toEqual(["Zarn", "Kubernetes", "Ada"]);
    expect(sent?.dictionaryCorrections).toEqual([{ soundsLike: "cooper netties", correctSpelling: "Kubernetes" }]);
  });
});

describe("one run of an action at a time", () => {
  // A call that waits until the test lets it go.
  function gate() {
    let open = () => {};
    const opened = new Promise<void>((r) => (open = r));
    return { open, opened };
  }

  it("regenerates a clip once however often it is asked while running, and another clip beside it", async () => {
    const g = gate();
    const base = rig();
    const transcribed: string[] = [];
    const r = rig({
      commands: {
        ...base.deps.commands,
        transcribeAudioFileCommand: async (o) => (transcribed.push(o.audioPath), await g.opened, { status: "ok", data: { text: "again" } }),
      },
    });
    const first = r.actions.regenerate(clip());
    const again = r.actions.regenerate(clip());
    const other = r.actions.regenerate(clip({ id: "c2" }));
    await vi.waitFor(() => expect(transcribed).toHaveLength(2));
    expect([...r.actions.busy().regenerating].sort()).toEqual(["c1", "c2"]);
    g.open();
    await Promise.all([first, again, other]);
    expect(r.log.filter((l) => l.startsWith("create"))).toEqual(["create c1", "create c2"]);
    expect(r.toasts.filter((t) => t === "Retrying clip…")).toHaveLength(2);
    expect(r.actions.busy().regenerating.size).toBe(0);
    // Done, it may run again.
    await r.actions.regenerate(clip());
    expect(r.log.filter((l) => l.startsWith("create"))).toHaveLength(3);
  });

  it("creates one note and removes once while the first call runs, and frees the action when it fails", async () => {
    const g = gate();
    const notes: string[] = [];
    const removals: string[][] = [];
    const r = rig({
      createNote: async (_ws, title) => (notes.push(title), await g.opened, "n9"),
      removeClips: async (ids) => {
        removals.push(ids);
        await g.opened;
        throw new Error("Server unavailable");
      },
    });
    const note = [r.actions.turnIntoNote(clip()), r.actions.turnIntoNote(clip({ id: "c2" }))];
    const removed = [r.actions.remove([clip()]), r.actions.remove([clip({ id: "c2" })])];
    await vi.waitFor(() => expect(removals).toHaveLength(1));
    expect(r.actions.busy()).toMatchObject({ creatingNote: true, deleting: true });
    g.open();
    await Promise.all(note);
    expect(await Promise.all(removed)).toEqual([[], []]);
    expect(notes).toEqual(["Untitled note"]);
    expect(removals).toEqual([["c1"]]);
    expect(r.toasts).toEqual(["Note created", "Server unavailable"]);
    expect(r.actions.busy()).toMatchObject({ creatingNote: false, deleting: false });
    await r.actions.remove([clip({ id: "c3" })]);
    expect(removals).toHaveLength(2);
  });
});

describe("the other row actions", () => {
  it("downloads by the address's file name, deletes online only, and turns text into a note it opens", async () => {
    const r = rig();
    await r.actions.download(clip({ micBlobUrl: "/tmp/zarn/take.opus" }));
    await r.actions.remove([clip(), clip({ id: "c2" })]);
    await r.actions.turnIntoNote(clip());
    expect(r.log).toEqual(["copy /tmp/zarn/take.opus take.opus", "delete c1,c2", "refresh clip queries", "refetch list", "open personal n9"]);
    expect(r.toasts).toEqual(["Audio file saved to Downloads folder", "2 clips deleted", "Note created"]);
    const offline = rig({ isOnline: () => false });
    expect(await offline.actions.remove([clip()])).toEqual([]);
    expect(offline.toasts).toEqual(["Reconnect to delete clips."]);
  });
});
