import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { nativeCommandNames, nativeCommands } from "../../src/bindings/commands.generated";
import { callResult, callValue } from "../../src/client/invoke";
import { assetUrl, invokePlugin, pluginCommands } from "../../src/client/plugin-commands";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell("app");
});
afterEach(() => shell.uninstall());

const options = { autoPaste: true, language: "en", snippets: [{ text: "brb", expansion: "be right back" }] };

// Wrapper call -> command name and argument object, as the back end reads them.
const kCases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["no arguments", () => nativeCommands.stopRecording(), "stop_recording", {}],
  ["a camelCase key", () => nativeCommands.readLogFile(100), "read_log_file", { tailLines: 100 }],
  ["null stays null", () => nativeCommands.stopMeetingRecording(null), "stop_meeting_recording", { expectedSessionId: null }],
  ["two nulls", () => nativeCommands.setWorkerToken(null, null), "set_worker_token", { token: null, ownerIdentity: null }],
  ["arguments in order", () => nativeCommands.retryMeetingJob("meet_1", "ws_2"), "retry_meeting_job", { sessionId: "meet_1", currentWorkspaceId: "ws_2" }],
  [
    "a list of records untouched",
    () => nativeCommands.uploadSignedFile("https://u", "PUT", [{ key: "a", value: "b" }], "/tmp/zarn/x.opus"),
    "upload_signed_file",
    { url: "https://u", method: "PUT", headers: [{ key: "a", value: "b" }], path: "/tmp/zarn/x.opus" },
  ],
  ["a record untouched", () => nativeCommands.startRecording(options), "start_recording", { options }],
  ["three strings", () => nativeCommands.logFromFrontend("warn", "recording", "x"), "log_from_frontend", { level: "warn", module: "recording", message: "x" }],
  ["an object of strings", () => nativeCommands.authStorageSeedIfEmpty({ k: "v" }), "auth_storage_seed_if_empty", { entries: { k: "v" } }],
  ["a snake_case argument", () => nativeCommands.waitForDeferredRecordingAudio("save_1"), "wait_for_deferred_recording_audio", { audioSaveId: "save_1" }],
  ["a flag, false as the sign-in page passes it", () => nativeCommands.startCentralSignIn(false), "start_central_sign_in", { skipExchange: false }],
  ["optional integers", () => nativeCommands.showOverlayWindowTemporarily(null, true), "show_overlay_window_temporarily", { durationMs: null, interactive: true }],
];

describe("nativeCommands", () => {
  it.each(kCases)("%s", async (_name, call, cmd, args) => {
    shell.core.answer(cmd, null);
    await call();
    expect(shell.core.calls).toEqual([{ window: "app", cmd, args }]);
  });

  it("has one wrapper per command, named in camelCase, in the object's order", () => {
    expect(nativeCommandNames).toHaveLength(111);
    const camel = nativeCommandNames.map((n) => n.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase()));
    expect(Object.keys(nativeCommands)).toEqual(camel);
    expect(nativeCommandNames.slice(0, 3)).toEqual(["play_recording_cue", "set_recording_blocked", "reset_renderer_recording_blocks"]);
  });

  it("resolves a failure of the back end to its exact text and a null answer to ok", async () => {
    shell.core.fail("stop_recording", "[E002] No active recording session");
    expect(await nativeCommands.stopRecording()).toEqual({ status: "error", error: "[E002] No active recording session" });
    shell.core.answer("set_worker_token", null);
    expect(await nativeCommands.setWorkerToken(null, null)).toEqual({ status: "ok", data: null });
  });

  it("answers the value forms with the bare value and rejects them on failure", async () => {
    shell.core.answer("get_update_channel", "stable");
    expect(await nativeCommands.getUpdateChannel()).toBe("stable");
    shell.core.fail("get_meeting_recovery_state", "broken");
    await expect(nativeCommands.getMeetingRecoveryState()).rejects.toBe("broken");
    for (const name of ["getAvailableChannels", "logFromFrontend", "axGetCachedContext", "axCaptureFreshContext", "axSetContextCaptureEnabled"])
      expect(nativeCommandNames.map(String)).toContain(name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
  });

  it("rethrows a failure of the bridge itself", async () => {
    const broken = new TypeError("the channel broke");
    shell.core.answerWith("get_debug_mode", () => Promise.reject(broken));
    await expect(callResult("get_debug_mode", {})).rejects.toBe(broken);
    await expect(callValue("get_debug_mode", {})).rejects.toBe(broken);
  });
});

describe("the shell's own commands", () => {
  it("are called by their command strings with one argument object", async () => {
    shell.core.answer(pluginCommands.sqlSelect, [{ id: 1 }]);
    expect(await invokePlugin(pluginCommands.sqlSelect, { db: "sqlite:zarn.db", query: "SELECT 1", values: [] })).toEqual([{ id: 1 }]);
    await invokePlugin(pluginCommands.appVersion);
    expect(shell.core.calls).toEqual([
      { window: "app", cmd: "plugin:sql|select", args: { db: "sqlite:zarn.db", query: "SELECT 1", values: [] } },
      { window: "app", cmd: "plugin:app|version", args: {} },
    ]);
  });

  it.each([
    ["/tmp/zarn/take.opus", "asset://localhost/tmp/zarn/take.opus"],
    ["/tmp/zarn/a b#1?.opus", "asset://localhost/tmp/zarn/a%20b%231%3F.opus"],
    ["/home/ada/Müll/100%.ogg", "asset://localhost/home/ada/M%C3%BCll/100%25.ogg"],
  ])("gives the asset address of %s", (path, url) => {
    expect(assetUrl(path)).toBe(url);
    // The shell reads the path back by unescaping the address's path.
    expect(decodeURIComponent(new URL(url).pathname)).toBe(path);
  });
});
