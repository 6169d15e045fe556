// A workspace page of the main window with what its frame mounts for meetings: the meeting bar,
// the recovery button and dialog and the toasts; a button starts a meeting as a note's block does.
import * as Tooltip from "@radix-ui/react-tooltip";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter, Navigate, Outlet, RouterProvider, useParams } from "react-router";
import { Toaster } from "sonner";
import "sonner/dist/styles.css";
import { MeetingRecordingBar } from "../../src/meetings/recording-bar";
import { MeetingRecoveryDialog } from "../../src/meetings/recovery-dialog";
import { useMeetingRecording } from "../../src/meetings/use-meeting-recording";
import { useMeetingFollowUps } from "../../src/meetings/meeting-follow-ups";
import { useAuthStore, useWorkspaceStore } from "../../src/stores/account";

// The recording manager's meeting part: the floating bar's requests, the detector's end, and the
// follow-ups of a stopped meeting's job.
function MeetingFollowUps() {
  useMeetingFollowUps();
  return null;
}

function NotePage() {
  const { noteId } = useParams();
  return <h1>Note {noteId}</h1>;
}

function WorkspacePage() {
  const controls = useMeetingRecording();
  const [last, setLast] = useState("");
  return (
    <>
      <button type="button" onClick={() => void controls.startRecording({ title: " Weekly sync " }).then((r) => setLast(JSON.stringify(r)))}>
        Start meeting
      </button>
      <output data-testid="phase">{controls.phase}</output>
      <output data-testid="last-result">{last}</output>
      <MeetingRecordingBar />
      <MeetingRecoveryDialog />
    </>
  );
}

const router = createBrowserRouter([
  { path: "/test/harness/meetings.html", element: <Navigate to="/w1/home" replace /> },
  {
    element: (
      <>
        <MeetingFollowUps />
        <Outlet />
      </>
    ),
    children: [
      { path: "/:workspaceId/home", element: <WorkspacePage /> },
      { path: "/:workspaceId/notes/:noteId", element: <NotePage /> },
    ],
  },
]);

// The stores are read back before the page renders, as the main window's hydrator does.
void Promise.all([useAuthStore.persist.rehydrate(), useWorkspaceStore.persist.rehydrate()]).then(() =>
  createRoot(document.getElementById("root") as HTMLElement).render(
    <Tooltip.Provider>
      <RouterProvider router={router} />
      <Toaster position="bottom-right" theme="dark" />
    </Tooltip.Provider>,
  ),
);
