// The admin console's meeting tools: the floating bar's meeting preview, and a simulator that
// drives the meeting store and sends the events the detector and the recording manager send.

import { useEffect, useRef, useState } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { emit, emitTo } from "../client/events";
import type { EventPayload } from "../client/event-catalogue";
import { islandId, type IslandTone } from "../recording/island";
import { buildRecordingState } from "../meetings/meeting-manager";
import { meetingRecordingStore, type CallApp, type MeetingPhase } from "../meetings/meeting-store";
import { asEventRecord } from "../recording/state-record";
import { FakeMeetingNote } from "./fake-note";
import { Button } from "../ui/button";
import { Select } from "../ui/select";
import { Section } from "./section";

const kLog = "admin";

type Preview = EventPayload<"floating-meeting-preview">;

export const kPreviewButtons: Array<{ label: string; preview: Preview }> = [
  { label: "Detected", preview: "DETECTED" },
  { label: "Recording", preview: "RECORDING" },
  { label: "Paused", preview: "PAUSED" },
  { label: "Finishing", preview: "PROCESSING" },
  { label: "Hide", preview: "HIDDEN" },
];

export const kFakeCallApps: CallApp[] = [
  { appName: "Zoom", bundleId: "us.zoom.xos" },
  { appName: "Microsoft Teams", bundleId: "com.microsoft.teams2" },
  { appName: "Google Meet", bundleId: "com.google.Chrome" },
  { appName: "Slack", bundleId: "com.tinyspeck.slackmacgap" },
  { appName: "FaceTime", bundleId: "com.apple.FaceTime" },
];

const kIslandMessage = "This island surface can now carry short Zarn status, transcript, and notification content from the top of the display.";

function warnOnFailure(message: string) {
  return (e: unknown) => logger.warn(kLog, message, e);
}

function MeetingPreview() {
  const phase = meetingRecordingStore((s) => s.phase);
  // Leaving the page takes the preview down.
  useEffect(() => () => void emitTo("main", "floating-meeting-preview", "HIDDEN").catch(warnOnFailure("Failed to clear meeting bar preview:")), []);
  const show = async (preview: Preview) => {
    try {
      await emitTo("main", "floating-meeting-preview", preview);
      if (preview !== "HIDDEN") {
        const shown = await nativeCommands.showFloatingBar();
        if (shown.status === "error") throw new Error(shown.error);
      }
    } catch (e) {
      logger.warn(kLog, "Failed to show meeting bar preview:", e);
      toasts.error("Could not show meeting bar preview");
    }
  };
  return (
    <Section title="Meeting bar preview">
      <div className="button-row">
        {kPreviewButtons.map(({ label, preview }) => (
          <Button key={preview} size="sm" disabled={preview !== "HIDDEN" && phase !== "IDLE"} onClick={() => void show(preview)}>
            {label}
          </Button>
        ))}
      </div>
    </Section>
  );
}

function Simulator() {
  const m = meetingRecordingStore();
  const [doubling, setDoubling] = useState(false);
  const [appIndex, setAppIndex] = useState(0);
  const doublingRef = useRef(false);
  useEffect(
    () => () => {
      if (doublingRef.current) void emit("app-focus-changed", true).catch(warnOnFailure("Failed to restore app focus:"));
    },
    [],
  );
  const app = kFakeCallApps[appIndex];
  const send = <N extends "meeting-detected" | "meeting-ended" | "recording-state-update" | "floating-island-notification" | "app-focus-changed">(name: N, payload: EventPayload<N>) =>
    void emit(name, payload).catch(warnOnFailure(`Failed to send ${name}:`));

  const detect = (phase: "potential" | "detected") => {
    meetingRecordingStore.getState().setMeetingDetected({ app, phase });
    send("meeting-detected", { appName: app.appName, bundleId: app.bundleId, phase, timestamp: Date.now() });
  };
  const end = (how: "dismiss" | "ended" | "clear") => {
    const s = meetingRecordingStore.getState();
    if (how === "dismiss") s.dismissMeetingDetection();
    else if (how === "ended") s.markMeetingEnded();
    else s.clearMeetingDetection();
    send("meeting-ended", { timestamp: Date.now() });
  };
  const record = (phase: MeetingPhase) => {
    const s = meetingRecordingStore.getState();
    if (phase === "RECORDING") s.setRecordingStartTime(Date.now());
    s.setPhase(phase);
  };
  // The whole record, as the recording manager publishes it: the bar takes no partial one.
  const quick = (phase: "IDLE" | "RECORDING" | "TRANSCRIBING") =>
    send("recording-state-update", asEventRecord({ ...buildRecordingState(phase, true), isAuthenticated: true, hasCompletedOnboarding: true, isOnboardingOpen: false }));
  const islandOf = (tone: IslandTone) =>
    send("floating-island-notification", { id: islandId(), tone, duration: 6500, title: tone === "error" ? "Needs attention" : "Zarn update", message: kIslandMessage, action: null });
  const toggleDoubling = () => {
    const on = !doubling;
    setDoubling(on);
    doublingRef.current = on;
    send("app-focus-changed", !on);
  };

  return (
    <Section title="Meeting state simulator" description="Simulate meeting detection and recording states to test nav dock and floating bar UI.">
      <dl className="state-grid" aria-label="Current State">
        <dt>Detection Phase</dt>
        <dd>{m.detectionPhase}</dd>
        <dt>Recording Phase</dt>
        <dd>{m.phase}</dd>
        <dt>Detected App</dt>
        <dd>{m.detectedCallApp?.appName ?? "None"}</dd>
      </dl>
      <Section title="Allow Doubling" description="Show meeting UI in both the floating bar and nav dock at the same time. Normally the floating bar hides meeting UI when the app is focused.">
        <Button size="sm" aria-pressed={doubling} onClick={toggleDoubling}>
          {doubling ? "Doubling On" : "Doubling Off"}
        </Button>
      </Section>
      <Section title="Fake Call App" description="Select which app to simulate detecting.">
        <Select
          aria-label="Fake Call App"
          value={String(appIndex)}
          onValueChange={(v) => setAppIndex(Number(v))}
          options={kFakeCallApps.map((a, i) => ({ value: String(i), label: `${a.appName} (${a.bundleId})` }))}
        />
      </Section>
      <Section title="Meeting Detection" description="Simulate meeting detection state transitions. Affects both the nav dock and floating bar.">
        <div className="button-row">
          <Button size="sm" onClick={() => detect("potential")}>
            Potential
          </Button>
          <Button size="sm" onClick={() => detect("detected")}>
            Detected (shows prompt)
          </Button>
          <Button size="sm" onClick={() => end("dismiss")}>
            Dismiss
          </Button>
          <Button size="sm" onClick={() => end("ended")}>
            Meeting Ended
          </Button>
          <Button size="sm" onClick={() => end("clear")}>
            Clear All
          </Button>
        </div>
      </Section>
      <Section title="Meeting Recording" description="Simulate meeting recording phases. Affects the meeting record button in the nav dock.">
        <div className="button-row" role="group" aria-label="Meeting Recording">
          <Button size="sm" onClick={() => record("IDLE")}>
            Idle
          </Button>
          <Button size="sm" onClick={() => record("RECORDING")}>
            Recording
          </Button>
          <Button size="sm" onClick={() => record("PROCESSING")}>
            Processing
          </Button>
        </div>
      </Section>
      <Section title="Quick Recording" description="Simulate quick recording phases. Affects the mic button in the nav dock and the floating bar.">
        <div className="button-row" role="group" aria-label="Quick Recording">
          <Button size="sm" onClick={() => quick("IDLE")}>
            Idle
          </Button>
          <Button size="sm" onClick={() => quick("RECORDING")}>
            Recording
          </Button>
          <Button size="sm" onClick={() => quick("TRANSCRIBING")}>
            Transcribing
          </Button>
        </div>
      </Section>
      <Section title="Floating Island" description="Simulate top island notifications. Global floating toasts now use this surface.">
        <div className="button-row" role="group" aria-label="Floating Island">
          {(["info", "success", "warning", "error"] as const).map((tone) => (
            <Button key={tone} size="sm" onClick={() => islandOf(tone)}>
              {tone.charAt(0).toUpperCase() + tone.slice(1)}
            </Button>
          ))}
        </div>
      </Section>
    </Section>
  );
}

export function MeetingTab() {
  return (
    <>
      <MeetingPreview />
      <Simulator />
      <FakeMeetingNote />
    </>
  );
}
