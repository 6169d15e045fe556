import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerStartUp, eventually, Rig } from "../rig/rig";

const kSession = "__convexAuthJWT_zarndesktopauth";
const kRefresh = "__convexAuthRefreshToken_zarndesktopauth";
const kTake = "/run/zarn-test/zarn/take-1.opus";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());

const entry = (state: unknown) => ({ state, version: 0 });
const team = { id: "w_team", name: "Analytical Engines", type: "TEAM", owner: { id: "u_ada", name: "Ada Lovelace", email: "ada@example.test", avatarUrl: null }, _count: { members: 2 } };

beforeEach(async () => {
  rig.backend!.reset();
  rig.core.authStore.clear();
  rig.core.reset();
  answerStartUp(rig.core);
  rig.core
    .answer("get_audio_devices", [{ id: "mic1", name: "USB Audio", isDefault: true }])
    .answer("get_selected_audio_device_id", "mic1")
    .answer("get_meeting_recording_state", { phase: "idle" })
    .answer("trigger_meeting_job_pass", null)
    .answer("reset_renderer_recording_blocks", null)
    .answer("set_recording_blocked", null)
    .answer("play_recording_cue", null)
    .answer("start_recording", null, 300)
    .answer("stop_recording", { text: "Hello from the page.", audioPath: kTake, peakLevel: 0.3, durationMs: 1500 })
    .answer("plugin:path|resolve_directory", "/run/zarn-test")
    .answerWith("plugin:path|join", (a) => (a.paths as string[]).join("/"))
    .answer("plugin:fs|read_file", [79, 103, 103, 83, 0, 2])
    .answer("plugin:fs|remove", null)
    .answer("upload_signed_file", null);
  const tokens = rig.backend!.signIn("u_ada");
  rig.core.authStore.set(kSession, tokens.token);
  rig.core.authStore.set(kRefresh, tokens.refreshToken);
  await rig.seedStorage({
    "zarn-auth": entry({ isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: false, workspaceName: null }),
    "zarn-permissions": entry({ hasCompletedOnboarding: true, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }),
    "zarn-workspace": entry({ currentWorkspace: team, personalWorkspaceId: "w_ada" }),
  });
});
afterEach(async () => rig.closeWindows());

async function openMain(): Promise<Page> {
  const page = await rig.open("app", "/");
  await eventually(() => new URL(page.url()).pathname === "/w_team/home", 20_000);
  await eventually(() => rig.core.listenersOf("recording-state-shortcut") > 0);
  return page;
}

const order = () => rig.core.calls.map((c) => c.cmd).filter((c) => c === "start_recording" || c === "stop_recording");

describe("dictation from the main window", () => {
  it("a team workspace's take goes to the personal workspace, a press during the start stops it, and the clip is saved there", async () => {
    await openMain();
    rig.core.emit("recording-state-shortcut", true);
    await eventually(() => rig.core.callsOf("start_recording").length === 1);
    // The start command is still running: this press stops the take as soon as it has started.
    rig.core.emit("recording-state-shortcut", true);
    await eventually(() => rig.core.callsOf("stop_recording").length === 1);
    expect(order()).toEqual(["start_recording", "stop_recording"]);
    const options = rig.core.callsOf("start_recording")[0].args.options as Record<string, unknown>;
    expect(options.workspaceId).toBe("w_ada");
    expect(options).not.toHaveProperty("transcriptionContext");
    // The take's own token is for the personal workspace (the account's schedule mints the current one too).
    expect(rig.backend!.db.workerTokens.map((t) => t.workspaceId)).toContain("w_ada");

    const db = rig.backend!.db;
    await eventually(() => db.clips.length === 1, 15_000);
    expect(db.clips[0]).toMatchObject({ workspaceId: "w_ada", transcript: "Hello from the page.", wordCount: 4, micBlobUrl: "https://objects.test/aud_1.opus", duration: 1500 });
    expect(db.uploads).toMatchObject([{ purpose: "quick-transcription", contentType: "audio/opus", sizeBytes: 6, workspaceId: "w_ada", discarded: false }]);
    expect(rig.core.callsOf("upload_signed_file").map((c) => c.args)).toEqual([
      { url: "https://objects.test/aud_1.opus?signature=sig_aud_1", method: "PUT", headers: [{ key: "content-type", value: "audio/opus" }], path: kTake },
    ]);
    const complete = () => rig.core.callsOf("plugin:event|emit").filter((c) => c.args.event === "transcription-complete");
    await eventually(() => complete().length > 0);
    expect(complete().map((c) => c.args.payload)).toEqual([{ text: "Hello from the page." }]);
    expect(rig.core.callsOf("plugin:fs|remove")).toEqual([]);
  });

  it("a failed upload keeps the transcript pasted, says it was not saved and removes the file", async () => {
    rig.core.fail("upload_signed_file", "HTTP request failed: 403");
    const page = await openMain();
    rig.core.answer("start_recording", null);
    rig.core.emit("recording-state", true);
    await eventually(() => rig.core.callsOf("start_recording").length === 1);
    await new Promise((r) => setTimeout(r, 150));
    rig.core.emit("recording-state", false);
    await page.getByText("Upload failed. Transcript was not saved.").waitFor({ timeout: 15_000 });
    await eventually(() => rig.core.callsOf("plugin:fs|remove").length === 1);
    expect(rig.core.callsOf("plugin:fs|remove")[0].args.path).toBe(kTake);
    expect(rig.backend!.db.clips).toEqual([]);
  });

  it("sends the account's writing style with a take, and the overlay menu's style toggles with the next one", async () => {
    Object.assign(rig.backend!.db.users.find((u) => u._id === "u_ada")!, { lowercaseMode: true, readabilityMode: true });
    rig.core.answer("start_recording", null);
    const page = await openMain();
    const persona = () => page.evaluate(() => (JSON.parse(localStorage.getItem("zarn-settings") ?? "{}") as { state?: { transcriptionPersonaSettings?: unknown } }).state?.transcriptionPersonaSettings);
    await eventually(async () => (await persona()) !== undefined && !(await persona() as { useCapitalization: boolean }).useCapitalization);
    const style = (take: number) => {
      const o = rig.core.callsOf("start_recording")[take].args.options as Record<string, unknown>;
      return { useCapitalization: o.useCapitalization, punctuationStyle: o.punctuationStyle, useParagraphs: o.useParagraphs };
    };
    const take = async (n: number) => {
      rig.core.emit("recording-state", true);
      await eventually(() => rig.core.callsOf("start_recording").length === n);
      await new Promise((r) => setTimeout(r, 150));
      rig.core.emit("recording-state", false);
      await eventually(() => rig.core.callsOf("stop_recording").length === n);
    };
    await take(1);
    expect(style(0)).toEqual({ useCapitalization: false, punctuationStyle: "light", useParagraphs: true });

    rig.core.emit("floating-bar-menu-action", { type: "set-readability-mode", enabled: false });
    await eventually(() => rig.backend!.db.users.find((u) => u._id === "u_ada")!.readabilityMode === false);
    await eventually(async () => !(await persona() as { useParagraphs: boolean }).useParagraphs);
    await take(2);
    expect(style(1)).toEqual({ useCapitalization: false, punctuationStyle: "light", useParagraphs: false });
  });

  it("publishes the recording state to every window and keeps it as the page's value", async () => {
    const page = await openMain();
    rig.core.answer("start_recording", null);
    rig.core.emit("recording-state-shortcut", true);
    const updates = () => rig.core.callsOf("plugin:event|emit").filter((c) => c.args.event === "recording-state-update").map((c) => (c.args.payload as { phase: string }).phase);
    await eventually(() => updates().includes("RECORDING"));
    expect(await page.evaluate(() => (window as unknown as { __zarnRecordingState?: { phase: string } }).__zarnRecordingState?.phase)).toBe("RECORDING");
    expect(rig.core.callsOf("set_recording_blocked").map((c) => c.args)).toEqual([{ reason: "external-blockers", blocked: false }]);
  });
});

describe("meetings in the main window's frame", () => {
  it("a meeting the back end records shows in the bar above the dock, and an open job the recovery button", async () => {
    const startedAt = Date.now() - 75_000;
    rig.core
      .answer("get_meeting_recording_state", { phase: "recording", sessionId: "m1", startedAtMs: startedAt, workspaceId: "w_team", title: "Standup" })
      .answer("list_meeting_jobs", [{ sessionId: "m0", state: "waiting_auth", attemptCount: 0, createdAt: 0, updatedAt: 0, processing: false, workspaceId: "w_team" }])
      .answer("stop_meeting_recording", { meetingSessionId: "m1", micAudioPath: "/a", systemAudioPath: "/b", durationMs: 75_000, micPeakLevel: 0.3, systemPeakLevel: 0.3, micStreamError: false, systemCaptureError: false });
    const page = await openMain();
    const bar = page.locator(".dock-frame [data-testid='meeting-bar']");
    await bar.getByText("Meeting", { exact: true }).waitFor();
    // The clock counts from the back end's start time, whatever the page's load took.
    const [min, sec] = ((await bar.getByTestId("meeting-elapsed").textContent()) ?? "").split(":").map(Number);
    expect(min * 60 + sec).toBeGreaterThanOrEqual(75);
    expect(min * 60 + sec).toBeLessThanOrEqual(Math.ceil((Date.now() - startedAt) / 1000));
    await page.getByTestId("meeting-recovery-button").getByText("Recover 1 meeting").waitFor();
    await bar.getByRole("button", { name: "Stop meeting recording" }).click();
    await bar.getByText("Finishing meeting…").waitFor();
    expect(rig.core.callsOf("stop_meeting_recording").map((c) => c.args)).toEqual([{ expectedSessionId: "m1" }]);
  });
});
