// The floating bar page: the dictation dot in a black panel at the top centre, the meeting rail
// and detection prompt beside it, island notifications and microphone prompts under it. It never
// records: it asks the main window ("app") through events and tells the back end its size.

import { useCallback, useEffect, useRef, useState } from "react";
import { AnimatePresence, motion, useReducedMotion } from "motion/react";
import { useConvex } from "convex/react";
import { Mic, MicOff } from "lucide-react";
import { nativeCommands } from "../bindings/commands.generated";
import type { FloatingBarDisplay } from "../bindings/types.generated";
import type { CommandResult } from "../client/invoke";
import { emit, emitTo, listenSafely } from "../client/events";
import type { FloatingBarMenu } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
import { normaliseUser, useAuthStore, type UserRecord } from "../stores/account";
import { personaFromUser, useSettingsStore } from "../stores/settings";
import { isPlainObject } from "../stores/persisted";
import { createMeetingRecordingStore } from "../meetings/meeting-store";
import { parseRecordingState } from "../recording/state-record";
import {
  barShape,
  barWidth,
  kBarHeight,
  kPillHeight,
  kIslandDefaultShownMs,
  kPromptShownMs,
  parseDisplay,
  parseEditSession,
  parseIsland,
  parseMicrophonePrompt,
  sizeMode,
  type Island,
  type MicrophonePrompt,
} from "./bar-rules";
import { meetingElapsedMs } from "../meetings/meeting-rules";
import { RecordingDot } from "./recording-dot";
import { MeetingBarContent } from "../meetings/bar-content";
import "./floating.css";

const kLog = "floating";
/** How long a right-click waits for the account as the hosted backend has it before the menu opens. */
const kUserRefetchMs = 1500;
const getCurrentUser = hostedFunction<"query">("users:getCurrent");
type Preview = "DETECTED" | "RECORDING" | "PAUSED" | "PROCESSING" | "HIDDEN";

function logResult(occasion: string) {
  return (p: Promise<CommandResult<unknown>>) =>
    void p
      .then((r) => r.status === "error" && logger.debug(kLog, `[floating] Failed to ${occasion}:`, r.error))
      .catch((e: unknown) => logger.debug(kLog, "Native window command failed", e));
}

/** The settings as another window last stored them. */
function rereadSettings(): void {
  void useSettingsStore.persist.rehydrate()?.catch?.(() => {});
}

/**
 * The menu record the overlay draws. The account's modes come from `user` (the refetched record)
 * or else the cached one; the style toggles change the account, so its record is what they show.
 */
export function menuRecord(user: UserRecord | null = null): FloatingBarMenu {
  const s = useSettingsStore.getState();
  const account = user ?? useAuthStore.getState().user;
  const p = account ? personaFromUser(account) : s.transcriptionPersonaSettings;
  return {
    audioDevices: s.audioDevices,
    profileType: account?.profileType ?? null,
    selectedAudioDeviceId: s.selectedAudioDeviceId,
    settings: {
      autoPaste: s.autoPaste,
      captureContext: s.captureContext,
      followDisplays: s.followDisplays,
      isRecording: false,
      lowercaseMode: account?.lowercaseMode === true,
      privateMode: s.privateMode,
      rambleMode: p.rambleMode,
      showFloatingBar: s.showFloatingBar,
      soundCuesEnabled: s.soundCuesEnabled,
      startAtLogin: s.startAtLogin,
      useParagraphs: p.useParagraphs,
    },
  };
}

export function FloatingBarPage() {
  const [display, setDisplay] = useState<FloatingBarDisplay | null>(null);
  const [hasSession, setHasSession] = useState(() => useAuthStore.getState().isAuthenticated);
  const [recording, setRecording] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [editing, setEditing] = useState(false);
  const [appFocused, setAppFocused] = useState(false);
  const [onboarding, setOnboarding] = useState(false);
  const [island, setIsland] = useState<Island | null>(null);
  const [prompt, setPrompt] = useState<MicrophonePrompt | null>(null);
  const [preview, setPreview] = useState<Preview>("HIDDEN");
  const [meetingStore] = useState(() => createMeetingRecordingStore());
  const meeting = meetingStore();
  const [now, setNow] = useState(() => Date.now());
  const session = useRef(hasSession);
  const kept = useRef(new Set<string>());
  const lastMode = useRef<string | null>(null);
  const still = useReducedMotion() === true;
  // Undefined outside the hosted backend's provider.
  const convex = useConvex() as ReturnType<typeof useConvex> | undefined;

  // Visibility.
  const syncVisibility = useCallback((hint?: boolean) => {
    const flag = hint ?? useAuthStore.getState().isAuthenticated;
    session.current = flag;
    setHasSession(flag);
    useAuthStore.getState().syncAuthenticatedFromStorage(flag);
    if (flag) logResult("show floating bar")(nativeCommands.showFloatingBar());
    else if (hint === false) logResult("hide floating bar")(nativeCommands.hideFloatingBar());
  }, []);

  useEffect(() => {
    if (!hasSession) return;
    const frame = requestAnimationFrame(() => session.current && logResult("show floating bar after sign-in")(nativeCommands.showFloatingBar()));
    return () => cancelAnimationFrame(frame);
  }, [hasSession]);

  useEffect(() => {
    let eventArrived = false;
    const stops = [
      listenSafely("floating-bar-display-changed", ({ payload }) => {
        const d = parseDisplay(payload);
        if (!d) return logger.warn(kLog, "[useFloatingBarDisplay] Ignored invalid display payload:", payload);
        eventArrived = true;
        setDisplay(d);
      }),
      listenSafely("auth-state-changed", ({ payload }) => syncVisibility(isPlainObject(payload) && typeof payload.isAuthenticated === "boolean" ? payload.isAuthenticated : undefined)),
      listenSafely("app-focus-changed", ({ payload }) => typeof payload === "boolean" && setAppFocused(payload)),
      listenSafely("recording-state", ({ payload }) => typeof payload === "boolean" && setRecording(payload)),
      listenSafely("recording-state-update", ({ payload }) => {
        const r = parseRecordingState(payload);
        if (!r) return logger.warn("meeting-events", "[meeting-events] invalid recording-state-update payload");
        setRecording(r.phase === "RECORDING");
        setTranscribing(r.phase === "TRANSCRIBING");
        const m = meetingStore.getState();
        m.setPhase(r.meetingPhase);
        m.setPausedAt(r.meetingPausedAt);
        m.setRecordingStartTime(r.meetingRecordingStartTime);
        const app = r.detectedCallApp;
        if ((r.meetingDetectionPhase === "potential" || r.meetingDetectionPhase === "detected") && app)
          m.setMeetingDetected({ app, phase: r.meetingDetectionPhase, detectedAt: r.meetingDetectionStartedAt ?? undefined });
        else if (r.meetingDetectionPhase === "dismissed" && app) {
          m.setMeetingDetected({ app, detectedAt: r.meetingDetectionStartedAt ?? undefined });
          m.dismissMeetingDetection(r.meetingDetectionUpdatedAt ?? undefined);
        } else m.clearMeetingDetection();
        if (r.isAuthenticated !== session.current) syncVisibility(r.isAuthenticated);
      }),
      listenSafely("floating-island-notification", ({ payload }) => {
        const i = parseIsland(payload, Date.now());
        if (i) setIsland(i);
      }),
      listenSafely("route-changed", ({ payload }) => {
        if (isPlainObject(payload) && typeof payload.isOnboarding === "boolean") setOnboarding(payload.isOnboarding);
        if (session.current) logResult("show floating bar on route change")(nativeCommands.showFloatingBar());
      }),
      listenSafely("onboarding-closed", () => {
        setOnboarding(false);
        if (session.current) logResult("show floating bar after onboarding")(nativeCommands.showFloatingBar());
      }),
      listenSafely("update-blocking", ({ payload }) => {
        if (!isPlainObject(payload) || typeof payload.blocking !== "boolean") return;
        if (payload.blocking) logResult("hide floating bar for update")(nativeCommands.hideFloatingBar());
        else if (session.current) logResult("show floating bar after update")(nativeCommands.showFloatingBar());
      }),
      listenSafely("floating-meeting-preview", ({ payload }) => {
        if (typeof payload === "string" && ["DETECTED", "RECORDING", "PAUSED", "PROCESSING", "HIDDEN"].includes(payload)) setPreview(payload as Preview);
      }),
      listenSafely("edit-session", ({ payload }) => {
        const e = parseEditSession(payload);
        if (!e) return logger.warn("edit-session-events", "[edit-session-events] invalid edit-session payload");
        setEditing(e.active);
      }),
      listenSafely("default-input-changed", ({ payload }) => {
        const p = parseMicrophonePrompt("default-changed", payload);
        if (!p) return;
        rereadSettings();
        const behavior = useSettingsStore.getState().newMicrophoneBehavior;
        if (behavior === "keep") return;
        if (behavior === "switch") {
          useSettingsStore
            .getState()
            .setSelectedAudioDevice(p.deviceId)
            .catch((e: unknown) => {
              logger.warn(kLog, "[floating] failed to switch to the new default input device", e);
              if (!String(e instanceof Error ? e.message : e).includes("device switched")) setPrompt(p);
            });
          return;
        }
        if (!kept.current.has(p.deviceId)) setPrompt(p);
      }),
      listenSafely("selected-input-disconnected", ({ payload }) => {
        const p = parseMicrophonePrompt("selected-disconnected", payload);
        if (p) setPrompt(p);
      }),
      listenSafely("selected-input-disconnect-resolved", () => setPrompt((p) => (p?.kind === "selected-disconnected" ? null : p))),
    ];
    void nativeCommands.getFloatingBarDisplay().then(
      (r) => {
        if (r.status === "error") return logger.warn(kLog, "[useFloatingBarDisplay] Failed to read floating bar display:", r.error);
        const d = parseDisplay(r.data);
        if (d && !eventArrived) setDisplay(d);
      },
      (e: unknown) => logger.warn(kLog, "[useFloatingBarDisplay] Failed to read floating bar display:", e),
    );
    queueMicrotask(() => syncVisibility());
    const onStorage = (e: StorageEvent) => {
      if (e.key === "zarn-auth" || e.key === null) syncVisibility();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      stops.forEach((s) => s());
      window.removeEventListener("storage", onStorage);
    };
  }, [meetingStore, syncVisibility]);

  // The island leaves after its time; a new one restarts the timer.
  useEffect(() => {
    if (!island) return;
    const timer = setTimeout(() => setIsland(null), island.duration ?? kIslandDefaultShownMs);
    return () => clearTimeout(timer);
  }, [island]);

  // A prompt leaves after 5 s unless the pointer rests on it.
  const [promptHovered, setPromptHovered] = useState(false);
  useEffect(() => {
    if (!prompt || promptHovered) return;
    const timer = setTimeout(() => setPrompt(null), kPromptShownMs);
    return () => clearTimeout(timer);
  }, [prompt, promptHovered]);

  const meetingPhase = meeting.phase;
  const effectivePreview: Preview = !hasSession || meetingPhase !== "IDLE" ? "HIDDEN" : preview;
  const detection = meeting.detectionPhase === "detected" && meeting.detectedCallApp !== null && meetingPhase === "IDLE" ? meeting.detectedCallApp : null;
  const rail = (meetingPhase === "RECORDING" || meetingPhase === "PAUSED" || meetingPhase === "PROCESSING") && !appFocused;
  const sideContent = effectivePreview !== "HIDDEN" || rail || detection !== null;
  // The side extension and the island stay laid out until their leaving motion ends.
  const sideLeaving = useLeaving(sideContent);
  const islandLeaving = useLeaving(island !== null);
  const attached = sideContent || sideLeaving.active;
  const notification = island !== null || islandLeaving.active;
  const shownPrompt = detection ? null : prompt;
  const active = recording || transcribing;
  const expanded = active || notification;
  const mode = sizeMode({ attached, notification, prompt: shownPrompt !== null, active });

  useEffect(() => {
    if (lastMode.current === mode) return;
    lastMode.current = mode;
    void nativeCommands
      .setFloatingBarExpanded(mode)
      .then((r) => r.status === "error" && logger.warn(kLog, "Failed to resize floating bar:", r.error))
      .catch((e: unknown) => logger.warn(kLog, "Failed to resize floating bar:", e));
  }, [mode]);

  // The rail's clock ticks only while a meeting records.
  useEffect(() => {
    if (!rail || meetingPhase !== "RECORDING") return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [rail, meetingPhase]);

  const recordingRef = useRef(recording);
  useEffect(() => {
    recordingRef.current = recording;
  }, [recording]);
  useEffect(() => {
    // The account as the hosted backend has it now; a failure leaves the cached record.
    // A failure or a late answer leaves the cached record: the menu opens at once, also while the
    // connection opens again (a page back after its web process died waits for it otherwise).
    const refetchUser = async (): Promise<UserRecord | null> => {
      if (!convex || !session.current) return null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const late = new Promise<null>((resolve) => {
        timer = setTimeout(() => resolve(null), kUserRefetchMs);
      });
      try {
        const answer = (await Promise.race([convex.query(getCurrentUser, {}), late])) as { user?: unknown } | null;
        return isPlainObject(answer) && isPlainObject(answer.user) ? normaliseUser(answer.user) : null;
      } catch {
        return null;
      } finally {
        clearTimeout(timer);
      }
    };
    const onMenu = (e: MouseEvent) => {
      e.preventDefault();
      void (async () => {
        rereadSettings();
        const s = useSettingsStore.getState();
        const [, , user] = await Promise.all([s.fetchAudioDevices().catch(() => {}), s.fetchStartAtLogin().catch(() => {}), refetchUser()]);
        const record = menuRecord(user);
        record.settings.isRecording = recordingRef.current;
        await emit("floating-bar-menu", record).catch((err: unknown) => logger.debug(kLog, "[floating] failed to send the menu", err));
        logResult("show overlay menu")(nativeCommands.showOverlayForFloatingMenu());
      })();
    };
    window.addEventListener("contextmenu", onMenu);
    return () => window.removeEventListener("contextmenu", onMenu);
  }, [convex]);

  const toggle = () => {
    if (onboarding) return;
    emitTo("app", "recording-state", !recording).catch((e: unknown) => logger.warn(kLog, "[floating] failed to toggle recording from floating bar", e));
  };

  const shape = display ? barShape(display) : null;
  const width = shape ? barWidth(shape, expanded, attached) : 0;
  const pill = shape?.kind === "pill" && !attached;
  const label = transcribing ? "Transcribing recording" : recording ? "Stop recording" : "Start recording";
  const phase = transcribing ? "transcribing" : recording ? "recording" : "idle";
  const stacked = notification && !pill;

  return (
    <div className="floating-column">
      {shape ? (
        <div className="floating-row" data-stacked={notification}>
          <motion.button
            type="button"
            className="floating-bar"
            data-drawn
            aria-label={label}
            disabled={!hasSession || transcribing}
            data-shape={pill ? "pill" : shape.kind}
            data-active={active}
            data-phase={phase}
            data-attached={attached}
            data-stacked={stacked}
            data-mode={mode}
            initial={false}
            animate={{ width, height: pill ? kPillHeight : kBarHeight }}
            transition={still ? { duration: 0 } : kBarSpring}
            onClick={toggle}
          >
            <RecordingDot recording={recording} transcribing={transcribing} editing={editing} />
          </motion.button>
          <AnimatePresence onExitComplete={sideLeaving.done}>
            {sideContent ? (
              <motion.div
                key="side"
                className="floating-side"
                data-drawn
                data-testid="floating-side"
                data-phase={phase}
                initial={still ? kSideFaded : kSideHidden}
                animate={kSideShown}
                exit={still ? kSideFaded : kSideHidden}
                transition={kSideMotion}
              >
                {effectivePreview !== "HIDDEN" ? (
                  effectivePreview === "DETECTED" ? (
                    <DetectionPrompt
                      appName="Zoom"
                      onStart={() => setPreview("RECORDING")}
                      onDismiss={() => setPreview("HIDDEN")}
                    />
                  ) : (
                    <MeetingBarContent
                      variant="rail"
                      phase={effectivePreview}
                      elapsedMs={83_000}
                      onStop={() => setPreview("PROCESSING")}
                      onPause={() => setPreview("PAUSED")}
                      onResume={() => setPreview("RECORDING")}
                    />
                  )
                ) : rail ? (
                  <MeetingBarContent
                    variant="rail"
                    phase={meetingPhase}
                    elapsedMs={meetingElapsedMs(meetingPhase, meeting.recordingStartTime, meeting.pausedAt, now)}
                    onStop={() => sendToApp("meeting-stop-requested")}
                    onPause={() => sendToApp("meeting-pause-requested")}
                    onResume={() => sendToApp("meeting-resume-requested")}
                  />
                ) : detection ? (
                  <DetectionPrompt
                    appName={detection.appName}
                    onStart={() => {
                      const detectedAt = meeting.detectionStartedAt ?? Date.now();
                      emitTo("app", "meeting-detection-start", { appName: detection.appName, bundleId: detection.bundleId, detectedAt }).catch((e: unknown) =>
                        logger.warn(kLog, "[floating] failed to emit meeting-detection-start to app window", e),
                      );
                      meetingStore.getState().dismissMeetingDetection();
                    }}
                    onDismiss={() => {
                      const dismissedAt = Date.now();
                      meetingStore.getState().dismissMeetingDetection(dismissedAt);
                      emitTo("app", "meeting-detection-dismiss", { dismissedAt }).catch((e: unknown) =>
                        logger.warn(kLog, "[floating] failed to emit meeting-detection-dismiss to app window", e),
                      );
                    }}
                  />
                ) : null}
              </motion.div>
            ) : null}
          </AnimatePresence>
        </div>
      ) : null}
      <AnimatePresence onExitComplete={islandLeaving.done}>
        {island ? (
          <motion.div key="island" {...panelMotion(still, 8, 6)}>
            <IslandPanel island={island} detached={pill} onDismiss={() => setIsland(null)} />
          </motion.div>
        ) : null}
      </AnimatePresence>
      <AnimatePresence>
        {shownPrompt ? (
          <motion.div key="prompt" {...panelMotion(still, 10, 8)}>
            <PromptPanel
              prompt={shownPrompt}
              onHover={setPromptHovered}
              onDone={() => setPrompt(null)}
              onKeep={(remember) => {
                kept.current.add(shownPrompt.deviceId);
                if (remember) sendBehavior("keep");
                setPrompt(null);
              }}
            />
          </motion.div>
        ) : null}
      </AnimatePresence>
    </div>
  );
}

const kEase = [0.16, 1, 0.3, 1] as const;
const kBarSpring = { type: "spring", stiffness: 420, damping: 38 } as const;
// The side extension is uncovered from its left edge; the clip reaches past its right and lower
// edges so that its glow shows.
const kSideHidden = { clipPath: "inset(0px 260px -12px 0px)", opacity: 0 };
const kSideShown = { clipPath: "inset(0px -60px -12px 0px)", opacity: 1 };
const kSideFaded = { ...kSideShown, opacity: 0 };
const kSideMotion = { duration: 0.24, ease: kEase };

/** A panel under the bar: it rises into place from `from` px lower and sinks `to` px as it leaves. */
function panelMotion(still: boolean, from: number, to: number) {
  return {
    initial: { opacity: 0, y: still ? 0 : from },
    animate: { opacity: 1, y: 0 },
    exit: { opacity: 0, y: still ? 0 : to },
    transition: { duration: 0.22, ease: kEase },
  };
}

/** Whether something that was shown is still playing its leaving motion; `done` ends it. */
function useLeaving(shown: boolean): { active: boolean; done(): void } {
  const [was, setWas] = useState(shown);
  const [leaving, setLeaving] = useState(false);
  if (was !== shown) {
    setWas(shown);
    setLeaving(!shown);
  }
  const done = useCallback(() => setLeaving(false), []);
  return { active: leaving && !shown, done };
}

function sendToApp(event: "meeting-stop-requested" | "meeting-pause-requested" | "meeting-resume-requested") {
  emitTo("app", event, {}).catch((e: unknown) => logger.warn(kLog, `[floating] failed to emit ${event} to app window`, e));
}

function sendBehavior(behavior: "keep" | "switch") {
  emitTo("app", "floating-bar-menu-action", { type: "set-new-microphone-behavior", behavior }).catch((e: unknown) =>
    logger.warn(kLog, "[floating] failed to send the microphone behaviour", e),
  );
}

function DetectionPrompt({ appName, onStart, onDismiss }: { appName: string; onStart(): void; onDismiss(): void }) {
  return (
    <div role="group" aria-label={`${appName} meeting detected`} style={{ display: "flex", alignItems: "center", gap: 8, width: "100%" }}>
      <span className="floating-app-name" title={appName}>
        {appName}
      </span>
      <button type="button" className="primary" aria-label={`Start meeting notes for ${appName}`} onClick={onStart}>
        Start notes
      </button>
      <button type="button" aria-label="Dismiss meeting helper" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

function IslandPanel({ island, detached, onDismiss }: { island: Island; detached: boolean; onDismiss(): void }) {
  const act = () => {
    onDismiss();
    const action = island.action;
    if (!action) return;
    void nativeCommands
      .showAppWindow()
      .then((r) => r.status === "error" && logger.debug(kLog, "[floating] Failed to show app window for island action:", r.error))
      .catch(() => {});
    emitTo("app", "open-update-modal", action.payload).catch((e: unknown) => logger.warn(kLog, "[floating] failed to emit island update action to app window", e));
  };
  return (
    <section className="floating-island" data-drawn data-detached={detached} data-tone={island.tone} data-island-id={island.id}>
      <div className="floating-island-buttons">
        {island.action ? (
          <button type="button" onClick={act}>
            {island.action.label}
          </button>
        ) : null}
        <button type="button" aria-label="Dismiss notification" onClick={onDismiss}>
          ×
        </button>
      </div>
      {island.title ? <h2>{island.title}</h2> : null}
      <p aria-live="polite" data-ph-mask>
        {island.message}
      </p>
    </section>
  );
}

function PromptPanel({ prompt, onHover, onDone, onKeep }: { prompt: MicrophonePrompt; onHover(v: boolean): void; onDone(): void; onKeep(remember: boolean): void }) {
  const [remember, setRemember] = useState(false);
  const use = () => {
    rereadSettings();
    useSettingsStore
      .getState()
      .setSelectedAudioDevice(prompt.deviceId)
      .then(
        () => onDone(),
        (e: unknown) => {
          if (String(e instanceof Error ? e.message : e).includes("device switched")) onDone();
          else logger.warn(kLog, "[floating] failed to switch to the new default input device", e);
        },
      );
    if (remember) sendBehavior("switch");
  };
  return (
    <section className="floating-prompt" data-drawn data-kind={prompt.kind} onPointerEnter={() => onHover(true)} onPointerLeave={() => onHover(false)}>
      {prompt.kind === "default-changed" ? (
        <>
          <header className="floating-prompt-head">
            <Mic aria-hidden="true" data-icon="microphone" size={16} />
            <h2>New microphone detected</h2>
          </header>
          <p>{prompt.deviceName} is now the system microphone.</p>
          <label>
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} /> Remember this choice
          </label>
          <div className="floating-prompt-buttons">
            <button type="button" onClick={() => onKeep(remember)}>
              Keep current
            </button>
            <button type="button" onClick={use}>
              Use it
            </button>
          </div>
        </>
      ) : (
        <>
          <header className="floating-prompt-head">
            <MicOff aria-hidden="true" data-icon="microphone-off" size={16} />
            <h2>Microphone disconnected</h2>
          </header>
          <p>{prompt.deviceName} disconnected. Reconnect it or select another microphone.</p>
          <div className="floating-prompt-buttons">
            <button type="button" onClick={onDone}>
              Dismiss
            </button>
          </div>
        </>
      )}
    </section>
  );
}
