// The main window's meeting controller and the hook every user of it shares: the manager, the
// meeting recording bar and a note's meeting block.

import { useLayoutEffect, useMemo, useRef } from "react";
import { useLocation, useMatch, useNavigate, useParams } from "react-router";
import { applyPermissionOutcome, setupItem } from "../analytics/contract";
import { toasts } from "../ui/toasts";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { platformFacts } from "../platform/facts";
import { meetingRecordingStore } from "./meeting-store";
import { requiredUpdateGate } from "../recording/required-update";
import { useWorkspaceStore } from "../stores/account";
import { MeetingRecordingController, type PageContext, type StartOptions } from "./meeting-controller";

/** The one controller of the window: its guards hold across every component that uses it. */
export const meetingController = new MeetingRecordingController({
  store: meetingRecordingStore,
  now: () => Date.now(),
  toast: { info: (m) => void toasts.info(m), error: (m) => void toasts.error(m) },
  meetingsAvailable: () => platformFacts().meetingsAvailable,
  screenRecordingGranted: async () => (await invokePlugin<boolean>(pluginCommands.checkScreenRecordingPermission)) === true,
  permissionGranted: () => {
    applyPermissionOutcome("screen_recording", true);
    setupItem("meeting_audio_permission");
  },
  enforceRequiredUpdate: () => requiredUpdateGate.enforceRequiredUpdate(),
  announceAvailableUpdate: () => requiredUpdateGate.announceAvailableUpdate(),
  currentWorkspaceId: () => useWorkspaceStore.getState().currentWorkspace?.id ?? null,
});

/** The note whose page is open, read from the path wherever the caller sits in the routes. */
export function useOpenNoteId(): string | null {
  return useMatch("/:workspaceId/notes/:noteId")?.params.noteId ?? null;
}

export function useMeetingRecording() {
  const phase = meetingRecordingStore((s) => s.phase);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const { workspaceId } = useParams();
  const noteId = useOpenNoteId();
  // The actions read the page as it is when they run, not as it was when they were made.
  const page = useRef<PageContext>({ pathname, routeWorkspaceId: null, openNoteId: null, navigate: () => {} });
  useLayoutEffect(() => {
    page.current = { pathname, routeWorkspaceId: workspaceId ?? null, openNoteId: noteId ?? null, navigate: (to) => void navigate(to) };
  }, [pathname, workspaceId, noteId, navigate]);
  const actions = useMemo(
    () => ({
      startRecording: (options?: StartOptions) => meetingController.startRecording(options, page.current),
      stopRecording: () => meetingController.stopRecording(page.current),
      pauseRecording: () => meetingController.pauseRecording(),
      resumeRecording: () => meetingController.resumeRecording(),
    }),
    [],
  );
  return { phase, ...actions };
}
