// The caret window's dot: the dictation state beside the text caret of the focused application.

import { useEffect, useState } from "react";
import { listenSafely } from "../client/events";
import { logger } from "../bootstrap/logger";
import { isPlainObject } from "../stores/persisted";
import { parseEditSession } from "./bar-rules";
import { RecordingDot } from "./recording-dot";

export function CaretDot() {
  const [phase, setPhase] = useState("IDLE");
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    const stops = [
      listenSafely("recording-state-update", ({ payload }) => setPhase(isPlainObject(payload) && typeof payload.phase === "string" ? payload.phase : "IDLE")),
      listenSafely("edit-session", ({ payload }) => {
        const e = parseEditSession(payload);
        if (!e) return logger.warn("edit-session-events", "[edit-session-events] invalid edit-session payload");
        setEditing(e.active);
      }),
    ];
    return () => stops.forEach((s) => s());
  }, []);
  return (
    <div className="caret-box">
      <RecordingDot recording={phase === "RECORDING"} transcribing={phase === "TRANSCRIBING"} editing={editing} drawn />
    </div>
  );
}
