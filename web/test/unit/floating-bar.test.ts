import { describe, expect, it } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { kIdleRecordingState } from "../support/recording-records";

installLocalStorage();
const { barShape, barWidth, parseDisplay, parseEditSession, parseIsland, sizeMode } = await import("../../src/floating/bar-rules");
const { dotTone } = await import("../../src/recording/dot-tones");
const { meetingElapsedMs } = await import("../../src/meetings/meeting-rules");
const { parsePasteOutcome, parseRecordingState } = await import("../../src/recording/state-record");
const { createMeetingRecordingStore, kDetectionQuietMs } = await import("../../src/meetings/meeting-store");
const { islandPayload } = await import("../../src/recording/island");

describe("the bar's width by display", () => {
  it.each([
    ["no notch", { style: "compact", notchWidth: null }, false, false, 72],
    ["no notch while recording", { style: "compact", notchWidth: null }, true, false, 72],
    ["no notch with the rail attached", { style: "compact", notchWidth: null }, false, true, 290],
    ["a 180 notch, idle", { style: "compact", notchWidth: 180 }, false, false, 180],
    ["a 180 notch, active", { style: "compact", notchWidth: 180 }, true, false, 290],
    ["a notch wider than the bar", { style: "compact", notchWidth: 400 }, false, false, 290],
    ["wide", { style: "wide", notchWidth: 180 }, false, false, 290],
  ] as const)("%s", (_name, display, expanded, attached, width) => {
    expect(barWidth(barShape(parseDisplay(display)!), expanded, attached)).toBe(width);
  });

  it.each([
    [{ style: "compact", notchWidth: 0 }],
    [{ style: "compact", notchWidth: Number.NaN }],
    [{ style: "round" }],
    [null],
  ])("refuses the display record %j", (payload) => {
    expect(parseDisplay(payload)).toBeNull();
  });
});

describe("the size mode", () => {
  it.each([
    [{ attached: false, notification: false, prompt: false, active: false }, "normal"],
    [{ attached: false, notification: false, prompt: false, active: true }, "recording"],
    [{ attached: false, notification: true, prompt: true, active: true }, "notification"],
    [{ attached: false, notification: false, prompt: true, active: true }, "detection"],
    [{ attached: true, notification: false, prompt: false, active: true }, "meeting"],
    [{ attached: true, notification: true, prompt: true, active: false }, "meeting-notification"],
    [{ attached: true, notification: false, prompt: true, active: false }, "meeting-detection"],
  ])("%j → %s", (state, mode) => {
    expect(sizeMode(state)).toBe(mode);
  });
});

describe("payloads the bar accepts", () => {
  it("an island keeps a trimmed message, a known tone and an update action only", () => {
    expect(parseIsland({ message: "  hi ", tone: "loud", duration: -1, id: " ", action: { type: "navigate" } }, 42)).toEqual({
      id: "island_42",
      title: null,
      message: "hi",
      tone: "info",
      duration: null,
      action: null,
    });
    expect(parseIsland({ message: "Update to v2", action: { type: "open-update-modal", label: " ", payload: { version: "2.0.0" } } }, 1)?.action).toEqual({
      label: "Open",
      type: "open-update-modal",
      payload: { body: null, required: false, version: "2.0.0" },
    });
    expect(parseIsland({ message: "   " }, 1)).toBeNull();
  });

  it("an island sent with a description carries it as the message under the title", () => {
    const withDescription = islandPayload("error", "Needs attention", { description: "Upload failed." });
    expect(withDescription).toMatchObject({ title: "Needs attention", message: "Upload failed.", tone: "error", duration: 3500 });
    expect(withDescription.id).toMatch(/^toast_[0-9a-f]{32}$/);
    expect(islandPayload("warning", "Just this")).toMatchObject({ title: "", message: "Just this" });
  });

  it.each([
    [{ active: true, wordCount: 3, extra: 1 }, { active: true, wordCount: 3 }],
    [{ active: false }, { active: false }],
    [{ active: true, wordCount: -1 }, null],
    [{ active: "yes" }, null],
  ])("edit session %j", (payload, parsed) => {
    expect(parseEditSession(payload)).toEqual(parsed);
  });

  const record = kIdleRecordingState;
  it.each([
    ["the whole record", record, true],
    ["an extra member", { ...record, extra: 1 }, false],
    ["a missing boolean", { ...record, isAuthenticated: undefined }, false],
    ["an unknown phase", { ...record, phase: "PAUSED" }, false],
    ["a blank app name", { ...record, detectedCallApp: { appName: " ", bundleId: "us.zoom.xos" } }, false],
    ["an infinite time", { ...record, meetingPausedAt: Number.POSITIVE_INFINITY }, false],
  ])("the recording-state record: %s", (_name, payload, valid) => {
    expect(parseRecordingState(payload) !== null).toBe(valid);
  });

  it.each([
    [{ requestId: "r1", outcome: "applied", autoPaste: true, textLength: 4, targetApp: "gedit" }, true],
    [{ requestId: "r1", outcome: "ambiguous", autoPaste: true, textLength: 4 }, true],
    [{ requestId: "", outcome: "applied", autoPaste: true, textLength: 4, targetApp: null }, false],
    [{ requestId: "r1", outcome: "landed", autoPaste: true, textLength: 4, targetApp: null }, false],
    [{ requestId: "r1", outcome: "applied", autoPaste: true, textLength: 1.5, targetApp: null }, false],
  ])("the paste outcome %j", (payload, valid) => {
    expect(parsePasteOutcome(payload) !== null).toBe(valid);
  });
});

describe("the dot and the rail", () => {
  it.each([
    [{ editing: true, recording: true, transcribing: false }, "edit"],
    [{ editing: false, recording: true, transcribing: true }, "transcribing"],
    [{ editing: false, recording: true, transcribing: false }, "recording"],
    [{ editing: false, recording: false, transcribing: false }, "idle"],
  ])("%j → %s", (s, tone) => {
    expect(dotTone(s)).toBe(tone);
  });

  it.each([
    ["recording", "RECORDING", 1000, null, 61_000, 60_000],
    ["paused", "PAUSED", 1000, 31_000, 61_000, 30_000],
    ["paused without a pause time", "PAUSED", 1000, null, 61_000, 60_000],
    ["idle", "IDLE", 1000, null, 61_000, 0],
    ["a start in the future", "RECORDING", 90_000, null, 61_000, 0],
  ])("elapsed while %s", (_name, phase, start, paused, now, elapsed) => {
    expect(meetingElapsedMs(phase, start, paused, now)).toBe(elapsed);
  });
});

describe("the meeting store's detection", () => {
  const zoom = { appName: "Zoom", bundleId: "us.zoom.xos" };
  it("a dismissed call stays quiet for five minutes, then may come back; detected is never lowered to potential", () => {
    let now = 1_000_000;
    const store = createMeetingRecordingStore(() => now);
    const s = () => store.getState();
    s().setMeetingDetected({ app: zoom });
    s().setMeetingDetected({ app: zoom, phase: "potential" });
    expect(s().detectionPhase).toBe("detected");
    s().dismissMeetingDetection();
    now += kDetectionQuietMs - 1;
    s().setMeetingDetected({ app: zoom });
    expect(s().detectionPhase).toBe("dismissed");
    now += 1;
    s().setMeetingDetected({ app: zoom });
    expect(s().detectionPhase).toBe("detected");
  });

  it("an ended call suppresses the same app for five minutes but not another", () => {
    let now = 1_000_000;
    const store = createMeetingRecordingStore(() => now);
    const s = () => store.getState();
    s().setMeetingDetected({ app: zoom });
    s().markMeetingEnded();
    expect(s().detectionPhase).toBe("idle");
    now += 60_000;
    s().setMeetingDetected({ app: zoom });
    expect(s().detectionPhase).toBe("idle");
    s().setMeetingDetected({ app: { appName: "Meet", bundleId: "com.google.meet" } });
    expect(s().detectedCallApp?.appName).toBe("Meet");
  });
});

describe("menu actions in the main window", () => {
  it.each([
    ["RECORDING", { type: "set-private-mode", enabled: true }, ["Stop recording before changing this setting."], false],
    ["TRANSCRIBING", { type: "set-ramble-mode", enabled: true }, ["Stop recording before changing this setting."], false],
    ["RECORDING", { type: "set-sound-cues", enabled: false }, [], false],
    ["IDLE", { type: "set-private-mode", enabled: true }, [], true],
  ] as const)("while %s, %j", async (phase, action, toasts, privateMode) => {
    const { applyMenuAction, parseMenuAction } = await import("../../src/recording/menu-actions");
    const { useSettingsStore } = await import("../../src/stores/settings");
    useSettingsStore.setState({ privateMode: false, soundCuesEnabled: true });
    const said: string[] = [];
    const accountCalls: unknown[] = [];
    await applyMenuAction(parseMenuAction(action)!, {
      phase: () => phase,
      toastError: (m) => void said.push(m),
      updateTranscriptionSettings: async (f) => void accountCalls.push(f),
      updateProfile: async (f) => void accountCalls.push(f),
    });
    expect(said).toEqual(toasts);
    expect(useSettingsStore.getState().privateMode).toBe(privateMode);
    expect(accountCalls).toEqual([]);
  });

  it("the account's modes go to the hosted backend by their names; a payload failing its check is dropped", async () => {
    const { applyMenuAction, parseMenuAction } = await import("../../src/recording/menu-actions");
    const calls: unknown[] = [];
    const services = {
      phase: () => "IDLE" as const,
      toastError: () => {},
      updateTranscriptionSettings: async (f: unknown) => void calls.push(f),
      updateProfile: async (f: unknown) => void calls.push(f),
    };
    for (const type of ["set-lowercase-mode", "set-readability-mode", "set-ramble-mode"]) await applyMenuAction(parseMenuAction({ type, enabled: true })!, services);
    await applyMenuAction(parseMenuAction({ type: "set-profile-type", profileType: null })!, services);
    expect(calls).toEqual([{ lowercaseMode: true }, { readabilityMode: true }, { rambleMode: true }, { profileType: null }]);
    expect([parseMenuAction({ type: "set-sound-cues" }), parseMenuAction({ type: "set-audio-device", deviceId: "" }), parseMenuAction({ type: "explode" })]).toEqual([null, null, null]);
  });
});
