// The main window's meeting recording bar: a card above the dock that follows the meeting store
// and, while a stopped meeting is processed, its job.

import { AnimatePresence, motion } from "motion/react";
import { meetingElapsedMs, processingLabel } from "./meeting-rules";
import { meetingRecordingStore } from "./meeting-store";
import { MeetingBarContent, useSecondTick, wallClock } from "./bar-content";
import { useMeetingJobs } from "./meeting-jobs";
import { useMeetingRecording, useOpenNoteId } from "./use-meeting-recording";

const kShownPhases = new Set(["RECORDING", "PAUSED", "PROCESSING"]);

/** The card above the dock; hidden on the note page the meeting records into. */
export function MeetingRecordingBar() {
  const m = meetingRecordingStore();
  const noteId = useOpenNoteId();
  const { bySession } = useMeetingJobs();
  const controls = useMeetingRecording();
  useSecondTick(m.phase === "RECORDING");
  const now = wallClock();
  const shown = kShownPhases.has(m.phase) && !(noteId !== null && noteId === m.targetNoteId);
  const job = m.processingSessionId ? bySession[m.processingSessionId] : undefined;
  return (
    <AnimatePresence>
      {shown ? (
        <motion.div
          key="meeting-bar"
          className="meeting-bar-card"
          data-testid="meeting-bar"
          initial={{ opacity: 0, scale: 0.95, y: 12 }}
          animate={{ opacity: 1, scale: 1, y: 0 }}
          exit={{ opacity: 0, scale: 0.95, y: 12 }}
          transition={{ type: "spring", damping: 24, stiffness: 300 }}
        >
          <MeetingBarContent
            variant="card"
            phase={m.phase}
            elapsedMs={meetingElapsedMs(m.phase, m.recordingStartTime, m.pausedAt, now)}
            processingLabel={processingLabel(job)}
            onStop={() => {
              if (m.phase !== "PROCESSING") void controls.stopRecording();
            }}
            onPause={() => void controls.pauseRecording()}
            onResume={() => void controls.resumeRecording()}
          />
        </motion.div>
      ) : null}
    </AnimatePresence>
  );
}
