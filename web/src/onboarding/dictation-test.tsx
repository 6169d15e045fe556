// The shortcut test: the user takes one dictation and the words land in the test field. Only text
// that arrives after a take passes, so typing into the field cannot fake a working shortcut.

import { useEffect, useRef, useState } from "react";
import { stepCompleted } from "../analytics/contract";
import { logger } from "../bootstrap/logger";
import { emitTo } from "../client/events";
import { platformFacts } from "../platform/facts";
import { shortcutCaps } from "../recording/shortcut-rules";
import { useSettingsStore } from "../stores/settings";
import { dictationStatus, nothingLandedHint, passesDictationTest } from "./steps";
import { useDictationPhase } from "./phase";
import { Button } from "../ui/button";

export const kAdvanceAfterPassMs = 1200;
export const kHintAfterMs = 2500;

/** Starts (true) or stops (false) a dictation in the main window, as the global shortcut does. */
export const sendShortcut = (start: boolean) => emitTo("app", "recording-state-shortcut", start);

export function ShortcutCaps({ active = false }: { active?: boolean }) {
  const shortcut = useSettingsStore((s) => s.recordingShortcut);
  return (
    <div className="onboarding-keycaps" data-active={active}>
      {shortcutCaps(shortcut).map((cap) => (
        <kbd key={cap}>{cap}</kbd>
      ))}
    </div>
  );
}

export function DictationTest({ onPassed, onSkip }: { onPassed(): void; onSkip(): void }) {
  const phase = useDictationPhase();
  const autoPaste = useSettingsStore((s) => s.autoPaste);
  const [tookPlace, setTookPlace] = useState(phase === "RECORDING");
  const [text, setText] = useState("");
  const [passed, setPassed] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const advance = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(advance.current), []);

  // A take starting marks the test as taken and hides the hint (adjusted while rendering).
  const [seen, setSeen] = useState(phase);
  if (seen !== phase) {
    setSeen(phase);
    if (phase === "RECORDING") {
      setTookPlace(true);
      setHint(null);
    }
  }
  useEffect(() => field.current?.focus(), [phase]);

  const empty = text.trim() === "";
  useEffect(() => {
    if (!tookPlace || phase !== "IDLE" || !empty || passed) return;
    const timer = setTimeout(() => setHint(nothingLandedHint(autoPaste, platformFacts())), kHintAfterMs);
    return () => clearTimeout(timer);
  }, [tookPlace, phase, empty, passed, autoPaste]);

  const changed = (value: string) => {
    setText(value);
    if (passed || !passesDictationTest(tookPlace, value)) return;
    setPassed(true);
    setHint(null);
    stepCompleted("dictation_test_passed");
    advance.current = setTimeout(onPassed, kAdvanceAfterPassMs);
  };

  const recording = phase === "RECORDING";
  const toggle = () =>
    void sendShortcut(phase === "IDLE").catch((e: unknown) => logger.error("onboarding", "[dictation-test] failed to toggle recording", e));

  return (
    <section className="onboarding-card">
      <h2>Try it now</h2>
      <p>Press your shortcut, say one sentence, then press it again.</p>
      <ShortcutCaps active={recording} />
      <textarea
        ref={field}
        rows={3}
        autoFocus
        aria-label="Dictation test field"
        placeholder="Your words land here"
        value={text}
        onChange={(e) => changed(e.target.value)}
        data-ph-mask
      />
      <p role="status">{dictationStatus({ passed, phase, hint: tookPlace ? hint : null })}</p>
      <div className="onboarding-actions">
        <Button onClick={onSkip}>
          Skip test
        </Button>
        <Button variant="primary" disabled={phase === "TRANSCRIBING" || passed} onClick={toggle}>
          {recording ? "Stop" : "Start"}
        </Button>
      </div>
    </section>
  );
}
