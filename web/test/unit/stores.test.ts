import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

const storage = installLocalStorage();
const { defaultSettings, kDefaultPersonaSettings, personaFromUser, readBackSettings, resolveAudioDevice, useSettingsStore, captureContextDelayMs } =
  await import("../../src/stores/settings");
const { readBackAuth, readBackWorkspace, useAuthStore, useWorkspaceStore } = await import("../../src/stores/account");
const { useDictionaryWordStore, useSnippetStore } = await import("../../src/stores/simple");
const { logger } = await import("../../src/bootstrap/logger");

let shell: FakeShell;
let warnings: string[];
beforeEach(() => {
  shell = installFakeShell("app");
  storage.clear();
  warnings = [];
  vi.spyOn(logger, "warn").mockImplementation((_m, ...v) => void warnings.push(String(v[0])));
  vi.spyOn(logger, "error").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
});

describe("reading back the settings entry", () => {
  const d = defaultSettings();
  it.each([
    ["a regional language keeps its language", { language: "en-GB" }, { language: "en" }],
    ["an accent outside the table", { englishAccent: "scottish" }, { englishAccent: "auto" }],
    ["a known accent", { englishAccent: "irish" }, { englishAccent: "irish" }],
    ["an unknown bar style", { floatingBarStyle: "huge" }, { floatingBarStyle: "compact" }],
    ["an unknown microphone behaviour", { newMicrophoneBehavior: "maybe" }, { newMicrophoneBehavior: "ask" }],
    ["a negative hourly rate", { hourlyRate: -5 }, { hourlyRate: 0 }],
    ["an hourly rate that is not a number", { hourlyRate: "12" }, { hourlyRate: 0 }],
    ["a prompt flag that is not a boolean", { showMeetingDetectionPrompt: "yes" }, { showMeetingDetectionPrompt: true }],
    [
      "paragraphs without a punctuation style",
      { transcriptionPersonaSettings: { useParagraphs: true } },
      { transcriptionPersonaSettings: { ...kDefaultPersonaSettings, useParagraphs: true, punctuationStyle: "full" } },
    ],
    [
      "no paragraphs and an unknown style",
      { transcriptionPersonaSettings: { useParagraphs: false, punctuationStyle: "heavy" } },
      { transcriptionPersonaSettings: { ...kDefaultPersonaSettings, punctuationStyle: "light" } },
    ],
    [
      "a persona with a flag that is not a boolean",
      { transcriptionPersonaSettings: { rambleMode: "on", punctuationStyle: "light" } },
      { transcriptionPersonaSettings: kDefaultPersonaSettings },
    ],
    [
      "post-processing switched off",
      { transcriptionPersonaSettings: { postProcess: false, punctuationStyle: "light" } },
      { transcriptionPersonaSettings: { ...kDefaultPersonaSettings, punctuationStyle: "light" } },
    ],
    ["a persona that is not an object", { transcriptionPersonaSettings: [1] }, { transcriptionPersonaSettings: kDefaultPersonaSettings }],
  ])("%s", (_name, stored, expected) => {
    const out = readBackSettings(stored, d);
    expect(out).toMatchObject(expected);
    expect(warnings).toEqual([]);
  });

  it("drops the obsolete fields and keeps the rest", () => {
    const out = readBackSettings({ transcriptionMethod: "local", onlineModelId: "m", autoPaste: false }, d) as unknown as Record<string, unknown>;
    expect(out).not.toHaveProperty("transcriptionMethod");
    expect(out).not.toHaveProperty("onlineModelId");
    expect(out.autoPaste).toBe(false);
  });

  it.each([["a list", [1, 2]], ["a number", 7], ["a text", "x"]])("gives the defaults with a warning for %s", (_n, stored) => {
    expect(readBackSettings(stored, { ...d, autoPaste: false })).toMatchObject({ ...d, autoPaste: true });
    expect(warnings).toEqual(["[settings-store] Invalid persisted state shape, using defaults"]);
  });

  it("reads a stored entry written by another window into the store, never a blank one", async () => {
    storage.set("zarn-settings", JSON.stringify({ state: { language: "de-AT", floatingBarStyle: "wide" }, version: 0 }));
    await useSettingsStore.persist.rehydrate();
    expect(useSettingsStore.getState()).toMatchObject({ language: "de", floatingBarStyle: "wide", autoPaste: true });
    storage.set("zarn-settings", "[]");
    await useSettingsStore.persist.rehydrate();
    expect(typeof useSettingsStore.getState().setAutoPaste).toBe("function");
  });
});

describe("reading back the account entries", () => {
  const auth = useAuthStore.getState();
  it.each([
    ["a non-object", 3, { isAuthenticated: false, user: null }],
    ["fields of the wrong type are skipped", { isAuthenticated: "yes", workspaceName: 4, isWorkspaceOwner: true }, { isAuthenticated: false, workspaceName: null, isWorkspaceOwner: true }],
    ["a user whose id is not text", { isAuthenticated: true, user: { id: 5 } }, { isAuthenticated: true, user: null }],
    ["a good entry", { isAuthenticated: true, user: { id: "u1", name: "Ada" }, workspaceName: "Ada's" }, { isAuthenticated: true, user: { id: "u1" }, workspaceName: "Ada's" }],
  ])("auth: %s", (_n, stored, expected) => {
    expect(readBackAuth(stored, auth)).toMatchObject(expected);
  });

  const ws = useWorkspaceStore.getState();
  it.each([
    ["a non-object", "x", null, []],
    ["no current workspace field", { personalWorkspaceId: "p" }, null, []],
    ["a stored null", { currentWorkspace: null, personalWorkspaceId: "p" }, null, []],
    ["a workspace without a text id", { currentWorkspace: { id: 1 } }, null, ["[workspace-store] Invalid persisted workspace, using defaults"]],
    ["a workspace", { currentWorkspace: { id: "w1", name: "W" } }, "w1", []],
  ])("workspace: %s", (_n, stored, id, expectedWarnings) => {
    expect(readBackWorkspace(stored, ws).currentWorkspace?.id ?? null).toBe(id);
    expect(warnings).toEqual(expectedWarnings);
  });

  it.each([
    ["zarn-snippets", useSnippetStore, "snippetsByWorkspaceId", "[snippet-store] Invalid persisted state, using defaults"],
    ["zarn-dictionary-words", useDictionaryWordStore, "dictionaryWordsByWorkspaceId", "[dictionary-word-store] Invalid persisted state, using defaults"],
  ] as const)("%s keeps a valid map and refuses a list item without a text id", async (entry, store, field, warning) => {
    storage.set(entry, JSON.stringify({ state: { [field]: { w1: [{ id: "a" }] } }, version: 0 }));
    await store.persist.rehydrate();
    expect((store.getState() as unknown as Record<string, unknown>)[field]).toEqual({ w1: [{ id: "a" }] });
    storage.set(entry, JSON.stringify({ state: { [field]: { w1: [{ id: "a" }], w2: [{ text: "no id" }] } }, version: 0 }));
    await store.persist.rehydrate();
    expect((store.getState() as unknown as Record<string, unknown>)[field]).toEqual({});
    expect(warnings).toEqual([warning]);
  });
});

describe("the committed setters", () => {
  it.each([
    ["setFollowDisplays", "set_follow_displays", "followDisplays", true],
    ["setCaretDotEnabled", "set_caret_dot_enabled", "caretDotEnabled", true],
    ["setFloatingBarStyle", "set_floating_bar_style", "floatingBarStyle", "wide"],
    ["setRecordingShortcut", "set_recording_shortcut", "recordingShortcut", { modifiers: ["shift"], key: "F5" }],
    ["setSelectedAudioDevice", "set_audio_device", "selectedAudioDeviceId", "usb-1"],
    ["setStartAtLogin", "set_start_at_login", "startAtLogin", true],
  ] as const)("%s puts the old value back and fails with the command's text when %s refuses", async (setter, cmd, field, value) => {
    const before = useSettingsStore.getState()[field];
    shell.core.fail(cmd, "the display is busy");
    const call = (useSettingsStore.getState()[setter] as (v: unknown) => Promise<void>)(value);
    // The new value shows at once, while the command runs.
    expect(useSettingsStore.getState()[field]).toEqual(value);
    await expect(call).rejects.toThrow("the display is busy");
    expect(useSettingsStore.getState()[field]).toEqual(before);
    expect(shell.core.callsOf(cmd)).toHaveLength(1);

    shell.core.answer(cmd, null);
    await (useSettingsStore.getState()[setter] as (v: unknown) => Promise<void>)(value);
    expect(useSettingsStore.getState()[field]).toEqual(value);
    useSettingsStore.setState({ [field]: before });
  });

  it("restores only its own field when two commits interleave", async () => {
    useSettingsStore.setState({ followDisplays: false, caretDotEnabled: false });
    shell.core.fail("set_follow_displays", "no", 30);
    shell.core.answer("set_caret_dot_enabled", null, 5);
    const a = useSettingsStore.getState().setFollowDisplays(true);
    const b = useSettingsStore.getState().setCaretDotEnabled(true);
    await b;
    await expect(a).rejects.toThrow("no");
    expect(useSettingsStore.getState()).toMatchObject({ followDisplays: false, caretDotEnabled: true });
  });
});

describe("the capture-context sync", () => {
  it("waits 250, 500 and 1000 ms after failures and stops at the first success", async () => {
    expect([1, 2, 3, 4, 5].map(captureContextDelayMs)).toEqual([250, 500, 1000, 1500, 1500]);
    vi.useFakeTimers();
    try {
      let calls = 0;
      shell.core.answerWith("ax_set_context_capture_enabled", () => {
        calls++;
        if (calls < 3) throw "observer not ready";
        return null;
      });
      const sync = useSettingsStore.getState().syncCaptureContextToBackend(false);
      await vi.advanceTimersByTimeAsync(249);
      expect(calls).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toBe(2);
      await vi.advanceTimersByTimeAsync(500);
      expect(await sync).toBe(true);
      expect(calls).toBe(3);
      expect(shell.core.callsOf("ax_set_context_capture_enabled").map((c) => c.args.enabled)).toEqual([false, false, false]);

      expect(warnings).toEqual(Array(2).fill("[settings-store] Failed to sync capture context"));
      warnings.length = 0;
      shell.core.fail("ax_set_context_capture_enabled", "down");
      const failing = useSettingsStore.getState().syncCaptureContextToBackend(true, 2);
      await vi.advanceTimersByTimeAsync(250);
      expect(await failing).toBe(false);
      expect(warnings.filter((w) => w === "[settings-store] Failed to sync capture context")).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("puts the old value back and sends it again when the first send throws", async () => {
    useSettingsStore.setState({ captureContext: true });
    shell.core.answerWith("ax_set_context_capture_enabled", (a) => {
      if (a.enabled === false) throw "observer gone";
      return null;
    });
    await useSettingsStore.getState().setCaptureContext(false);
    expect(useSettingsStore.getState().captureContext).toBe(true);
    expect(shell.core.callsOf("ax_set_context_capture_enabled").map((c) => c.args.enabled)).toEqual([false, true]);
  });
});

describe("the microphone", () => {
  const usb = { id: "usb", name: "USB Mic", isDefault: true };
  const mac = { id: "mbp", name: "MacBook Pro Microphone", isDefault: false };
  const other = { id: "o", name: "Webcam", isDefault: false };
  it.each([
    ["the saved one", [usb, mac], "usb", "usb", false],
    ["a built-in one before the default", [usb, mac], "gone", "mbp", true],
    ["the default without a built-in one", [other, usb], "gone", "usb", true],
    ["the first without a default", [other, { ...usb, isDefault: false }], null, "o", true],
    ["none in an empty list", [], "gone", undefined, false],
  ])("resolves to %s", (_n, devices, saved, id, fallback) => {
    const r = resolveAudioDevice(devices, saved);
    expect([r.device?.id, r.fallback]).toEqual([id, fallback]);
  });

  it("commits the fallback when the saved device no longer exists", async () => {
    shell.core.answer("get_audio_devices", [usb, mac]).answer("get_selected_audio_device_id", "gone").answer("set_audio_device", null);
    await useSettingsStore.getState().fetchAudioDevices();
    expect(shell.core.callsOf("set_audio_device").map((c) => c.args.deviceId)).toEqual(["mbp"]);
    expect(useSettingsStore.getState()).toMatchObject({ selectedAudioDeviceId: "mbp", isLoadingDevices: false, audioDevices: [usb, mac] });
  });

  it("keeps the list untouched when either answer fails", async () => {
    useSettingsStore.setState({ audioDevices: [other] });
    shell.core.answer("get_audio_devices", [usb]).fail("get_selected_audio_device_id", "no server");
    await useSettingsStore.getState().fetchAudioDevices();
    expect(useSettingsStore.getState()).toMatchObject({ audioDevices: [other], isLoadingDevices: false });
    expect(shell.core.callsOf("set_audio_device")).toEqual([]);
  });
});

describe("the persona from the account's style flags", () => {
  it.each([
    [{}, { punctuationStyle: "full", useCapitalization: true, useParagraphs: false, rambleMode: false, useSpokenPunctuation: false }],
    [{ lowercaseMode: true }, { punctuationStyle: "light", useCapitalization: false }],
    [{ readabilityMode: true, rambleMode: true, spokenPunctuationMode: true }, { useParagraphs: true, rambleMode: true, useSpokenPunctuation: true }],
  ])("maps %o", (flags, expected) => {
    expect(personaFromUser(flags)).toEqual({ ...kDefaultPersonaSettings, ...expected });
  });
});

describe("the account store", () => {
  it("clears the vocabulary, the snippets and the workspace when an account signs in, not when it stays signed in", () => {
    const seed = () => {
      useSnippetStore.getState().setSnippetsForWorkspace({ workspaceId: "w", snippets: [{ id: "s" }] });
      useDictionaryWordStore.getState().setDictionaryWordsForWorkspace({ workspaceId: "w", dictionaryWords: [{ id: "d" }] });
    };
    useAuthStore.setState({ isAuthenticated: false });
    seed();
    useAuthStore.getState().setAuthenticated(true);
    expect(useSnippetStore.getState().snippetsByWorkspaceId).toEqual({});
    expect(useDictionaryWordStore.getState().dictionaryWordsByWorkspaceId).toEqual({});
    seed();
    useAuthStore.getState().setAuthenticated(true);
    expect(useSnippetStore.getState().snippetsByWorkspaceId).toEqual({ w: [{ id: "s" }] });
  });

  it("never stores a worker token minted for an account that changed meanwhile", async () => {
    useAuthStore.setState({ isAuthenticated: true, user: { id: "u1" } as never, workerToken: null });
    shell.core.answerWith("set_worker_token", () => {
      useAuthStore.setState({ user: { id: "u2" } as never });
      return null;
    });
    await expect(useAuthStore.getState().setWorkerToken("t", "o")).rejects.toThrow("Account changed while preparing transcription");
    expect(useAuthStore.getState().workerToken).toBeNull();
    shell.core.answer("set_worker_token", null);
    await useAuthStore.getState().setWorkerToken("t2", "o2");
    expect(useAuthStore.getState()).toMatchObject({ workerToken: "t2", workerTokenOwnerIdentity: "o2" });
    // Held in memory only.
    expect(storage.get("zarn-auth")).not.toContain("t2");
  });
});
