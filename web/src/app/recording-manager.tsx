// The main window's recording hub: dictation, the floating bar's state and the meeting half, all
// mounted once while the router lives.

import { useEffect } from "react";
import { logger } from "../bootstrap/logger";
import { useDictationManager } from "../recording/manager";
import { meetingRecording, useMeetingManager } from "../meetings/meeting-manager";
import { useFloatingBar } from "../floating/use-floating-bar";

const kLog = "global-recording-manager";

// Mounted managers; a second one only says so.
let mountedManagers = 0;

export function GlobalRecordingManager() {
  const dictation = useDictationManager(meetingRecording);
  useFloatingBar();
  useMeetingManager(dictation);
  useEffect(() => {
    if (mountedManagers++ > 0) logger.warn(kLog, "[GlobalRecordingManager] Another instance is already active, skipping");
    return () => void mountedManagers--;
  }, []);
  return null;
}
