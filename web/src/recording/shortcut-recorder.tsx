// The settings controls that talk to the back end while the user works with them: the recorder of
// the global recording shortcut (dictation is blocked while it captures) and the microphone list
// with its live level test.

import { useCallback, useEffect, useRef, useState } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import type { ModifierKey } from "../bindings/types.generated";
import { listenSafely } from "../client/events";
import { logger } from "../bootstrap/logger";
import { useSettingsStore } from "../stores/settings";
import { Button } from "../ui/button";
import { cn } from "../ui/cn";
import { KeyCaps } from "../ui/key-caps";
import { Select } from "../ui/select";
import { deviceLabel } from "./devices";
import { isAcceptableShortcut, keyCap, kModifierCaps, litBars, modifierOf, normaliseModifiers, shortcutCaps, shortcutKey, smoothLevel } from "./shortcut-rules";

export const kMustInclude = "Must include Control, Command, or Hyper";
export const kUnsupportedKey = "That key is not supported for global shortcuts";

/** One capture of the recorder, by key events; it saves through `save` and ends through `end`. */
export class ShortcutCapture {
  held: ModifierKey[] = [];
  private largest: ModifierKey[] = [];
  key: string | null = null;
  invalid = false;
  error: string | null = null;

  constructor(
    private readonly save: (s: { key?: string; modifiers: ModifierKey[] }) => void,
    private readonly end: () => void,
  ) {}

  down(e: { key: string; code: string }): void {
    if (e.key === "Escape") return this.end();
    const modifier = modifierOf(e.key);
    if (modifier) {
      if (!this.held.includes(modifier)) this.held = [...this.held, modifier];
      if (this.held.length > this.largest.length) this.largest = [...this.held];
    } else {
      const key = shortcutKey(e.code);
      if (key === null) {
        this.error = kUnsupportedKey;
        this.invalid = true;
        return;
      }
      this.key = key;
      this.error = null;
    }
    if (this.key !== null && this.held.length > 0 && !this.invalid) {
      const modifiers = normaliseModifiers(this.held);
      if (isAcceptableShortcut(modifiers)) {
        this.save({ key: this.key, modifiers });
        this.end();
      } else {
        this.error = kMustInclude;
        this.key = null;
      }
    }
  }

  up(e: { key: string }): void {
    const modifier = modifierOf(e.key);
    if (!modifier) return;
    this.held = this.held.filter((m) => m !== modifier);
    if (this.held.length > 0 || this.largest.length === 0) return;
    if (this.invalid) {
      this.largest = [];
      this.key = null;
      this.invalid = false;
      return;
    }
    const modifiers = normaliseModifiers(this.largest);
    this.largest = [];
    if (isAcceptableShortcut(modifiers)) {
      this.save(this.key ? { key: this.key, modifiers } : { modifiers });
      this.end();
    } else this.error = kMustInclude;
  }
}

// The block calls run one after another, so "blocked" and "unblocked" arrive in order.
let blockChain: Promise<void> = Promise.resolve();
function setCaptureBlocked(blocked: boolean): void {
  blockChain = blockChain.then(async () => {
    try {
      const r = await nativeCommands.setRecordingBlocked("shortcut-capture", blocked);
      if (r.status === "error") logger.debug("shortcut-recorder", "[shortcut-recorder] Failed to set recording blocked:", r.error);
    } catch (e) {
      logger.debug("shortcut-recorder", "[shortcut-recorder] Failed to set recording blocked:", e);
    }
  });
}

/** `onSaveFailed`: the back end refused the captured shortcut; the store has put the old one back. */
export function ShortcutRecorder({ disabled = false, onSaveFailed }: { disabled?: boolean; onSaveFailed?: () => void }) {
  const shortcut = useSettingsStore((s) => s.recordingShortcut);
  const [capturing, setCapturing] = useState(false);
  const [shown, setShown] = useState<{
    held: ModifierKey[];
    key: string | null;
    error: string | null;
  }>({ held: [], key: null, error: null });
  const saveFailed = useRef(onSaveFailed);
  useEffect(() => {
    saveFailed.current = onSaveFailed;
  }, [onSaveFailed]);

  useEffect(() => {
    if (!capturing) return;
    const startedAt = performance.now();
    setCaptureBlocked(true);
    const c = new ShortcutCapture(
      (s) =>
        void useSettingsStore
          .getState()
          .setRecordingShortcut(s)
          .catch((e: unknown) => {
            logger.warn("shortcut-recorder", "Failed to save shortcut", e);
            saveFailed.current?.();
          }),
      () => setCapturing(false),
    );
    const show = () => setShown({ held: [...c.held], key: c.key, error: c.error });
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      c.down(e);
      show();
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      c.up(e);
      show();
    };
    const mouse = () => performance.now() - startedAt >= 100 && setCapturing(false);
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("mousedown", mouse, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("mousedown", mouse, true);
      setShown({ held: [], key: null, error: null });
      setCaptureBlocked(false);
    };
  }, [capturing]);

  if (!capturing)
    return (
      // Named by what it does, then the keys it shows, so the name holds the visible caps.
      <Button className="h-9 px-2" disabled={disabled} onClick={() => setCapturing(true)}>
        <span className="sr-only">Change recording shortcut</span>
        <KeyCaps keys={shortcutCaps(shortcut)} />
      </Button>
    );
  const held = [...shown.held.map((m) => kModifierCaps[m]), ...(shown.key ? [keyCap(shown.key)] : [])];
  return (
    <div data-capturing="true" className="flex w-64 flex-col items-end gap-1 text-right">
      <div className="flex h-9 min-w-32 items-center justify-center rounded-control border border-accent bg-surface-sunken px-2">
        {held.length === 0 ? <span className="text-small text-fg-muted">Press your shortcut</span> : <KeyCaps keys={held} />}
      </div>
      <p className="text-caption text-fg-muted">The shortcut saves when recognized. Press Esc to cancel.</p>
      {shown.error ? (
        <p role="alert" className="text-caption text-danger">
          {shown.error}
        </p>
      ) : null}
    </div>
  );
}

// A failed fall-back commit has been logged by the store, which put the old selection back; the
// list stays usable, so the failure goes no further.
function refetchDevices(): void {
  useSettingsStore
    .getState()
    .fetchAudioDevices()
    .catch(() => undefined);
}

export function MicrophoneList() {
  const devices = useSettingsStore((s) => s.audioDevices);
  const selected = useSettingsStore((s) => s.selectedAudioDeviceId);
  const loading = useSettingsStore((s) => s.isLoadingDevices);
  const [error, setError] = useState<string | null>(null);
  useEffect(refetchDevices, []);
  const choose = (id: string) => {
    setError(null);
    useSettingsStore
      .getState()
      .setSelectedAudioDevice(id)
      .catch(() => {
        setError("Microphone unavailable. Please select a different one.");
        refetchDevices();
      });
  };
  return (
    <div className="flex max-w-64 flex-col items-end gap-1">
      <Select
        aria-label="Microphone"
        disabled={loading || devices.length === 0}
        value={devices.some((d) => d.id === selected) ? (selected ?? "") : ""}
        onValueChange={choose}
        placeholder={loading ? "Loading microphones…" : devices.length === 0 ? "No microphones found" : "Select microphone"}
        options={devices.map((d) => ({
          value: d.id,
          label: deviceLabel(d, devices),
        }))}
        className="w-64"
      />
      {error ? (
        <p role="alert" className="text-caption text-danger">
          {error}
        </p>
      ) : null}
    </div>
  );
}

const kTestLimitMs = 30_000;

function useVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const on = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return visible;
}

export function MicrophoneTest({ deviceId }: { deviceId: string | null }) {
  const [on, setOn] = useState(false);
  const [level, setLevel] = useState(0);
  const [responded, setResponded] = useState(false);
  const visible = useVisible();
  const listened = useRef(false);
  const [testedDevice, setTestedDevice] = useState(deviceId);

  // A change of device ends the test.
  if (testedDevice !== deviceId) {
    setTestedDevice(deviceId);
    if (on) setOn(false);
  }

  const resetMonitor = useCallback((onCleanup: boolean) => {
    nativeCommands
      .forceResetAudioLevelMonitor()
      .then(
        (r) =>
          r.status === "error" &&
          logger.debug("mic-level-tester", onCleanup ? "[mic-level-tester] Failed to reset audio level monitor on cleanup:" : "[mic-level-tester] Failed to reset audio level monitor:", r.error),
      )
      .catch(() => {});
  }, []);

  useEffect(() => {
    if (!on) return;
    const limit = setTimeout(() => setOn(false), kTestLimitMs);
    return () => {
      clearTimeout(limit);
      if (listened.current) {
        listened.current = false;
        resetMonitor(false);
      }
    };
  }, [on, resetMonitor]);

  useEffect(() => {
    if (!on || !visible) return;
    let stopped = false;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const stopLevels = listenSafely("audio-level", ({ payload }) => {
      const v = isFinite((payload as { level?: number } | null)?.level ?? NaN) ? (payload as { level: number }).level : 0;
      setLevel((old) => {
        const next = smoothLevel(old, v);
        if (next > 0.01) setResponded(true);
        return next;
      });
    });
    const start = async (delay: number) => {
      const r = await nativeCommands.startAudioLevelMonitor().catch((e: unknown) => ({
        status: "error" as const,
        error: String(e),
      }));
      if (stopped) return;
      if (r.status === "ok") listened.current = true;
      else if (r.error.includes("blocked")) retry = setTimeout(() => void start(Math.min(delay * 2, 1500)), delay);
    };
    void start(250);
    return () => {
      stopped = true;
      if (retry) clearTimeout(retry);
      stopLevels();
      nativeCommands
        .stopAudioLevelMonitor()
        .then((r) => r.status === "error" && logger.debug("use-mic-levels", "[use-mic-levels] Failed to stop audio level monitor:", r.error))
        .catch(() => logger.warn("use-mic-levels", "Failed to stop native audio level monitor"));
    };
  }, [on, visible]);

  useEffect(() => () => void (listened.current && resetMonitor(true)), [resetMonitor]);

  const lit = litBars(level);
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button
        size="sm"
        title={on ? "Stop microphone test" : "Test microphone"}
        onClick={() => {
          setLevel(0);
          setResponded(false);
          setOn(!on);
        }}
      >
        {on ? "Stop mic test" : "Start mic test"}
      </Button>
      {on ? (
        visible ? (
          <>
            <div className="flex h-4 items-end gap-0.5" data-lit={lit} aria-hidden>
              {Array.from({ length: 12 }, (_, i) => (
                <span key={i} data-on={i < lit} className={cn("h-full w-1.5 rounded-full transition-colors", i < lit ? "bg-success" : "bg-surface-active")} />
              ))}
            </div>
            <p className="text-small text-fg-muted">{responded ? "Microphone is responding" : "Speak to check the level"}</p>
          </>
        ) : (
          <p className="text-small text-fg-muted">Paused while this window is hidden</p>
        )
      ) : null}
    </div>
  );
}
