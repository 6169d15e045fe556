// The main window's route table. Pages load on first use; the loading screen shows meanwhile.

import { Navigate, Outlet, type RouteObject } from "react-router";
import { ConvexAuthSync } from "../auth/account-sync";
import { NetworkStoreStarter } from "./network-store-starter";
import { useAuthStore } from "../stores/account";
import { MeetingRecoveryDialog } from "../meetings/recovery-dialog";
import { GlobalRecordingManager } from "./recording-manager";
import { LaunchGate, WorkspaceGuard } from "./gates";
import {
  BackendInitializer,
  DebugInitializer,
  DeepLinks,
  DisplaySettingsReader,
  RecordingPhaseFollower,
  RouteBroadcast,
  SettingsShortcut,
  WindowKeyHandler,
} from "./root-workers";
import { LoadingScreen } from "./screens";
import { WorkspaceLayout } from "./workspace-layout";

function RootRoute() {
  const user = useAuthStore((s) => s.user);
  return (
    <>
      <ConvexAuthSync />
      <BackendInitializer />
      <SettingsShortcut />
      <NetworkStoreStarter />
      <DebugInitializer user={user} />
      <WindowKeyHandler />
      <DisplaySettingsReader />
      <RecordingPhaseFollower />
      <GlobalRecordingManager />
      <RouteBroadcast />
      <DeepLinks />
      <Outlet />
      {/* On every route, signed out and in onboarding too, so an unfinished meeting never hides. */}
      <MeetingRecoveryDialog />
    </>
  );
}

export const routes: RouteObject[] = [
  {
    element: <RootRoute />,
    HydrateFallback: LoadingScreen,
    children: [
      { path: "/sign-in", lazy: () => import("../auth/sign-in") },
      { path: "/login", element: <Navigate to="/sign-in" replace /> },
      { path: "/launch", element: <LaunchGate /> },
      { path: "/onboarding", lazy: () => import("../pages/onboarding") },
      { path: "/join", lazy: () => import("../pages/join-page") },
      { path: "/", element: <LaunchGate /> },
      // The shell opens the application window at its document's own address.
      { path: "/app.html", element: <Navigate to="/" replace /> },
      {
        path: "/:workspaceId",
        element: <WorkspaceGuard />,
        children: [
          {
            element: <WorkspaceLayout />,
            children: [
              { path: "home", lazy: () => import("../pages/home-page") },
              { path: "settings", lazy: () => import("../pages/settings-page") },
              { path: "stats", lazy: () => import("../pages/stats-page") },
              { path: "snippets", lazy: () => import("../pages/snippets-page") },
              { path: "vocabulary", lazy: () => import("../pages/vocabulary-page") },
              { path: "members", lazy: () => import("../pages/members-page") },
              { path: "logs", lazy: () => import("../pages/logs-page") },
              { path: "notes", lazy: () => import("../pages/notes-page") },
              { path: "notes/:noteId", lazy: () => import("../pages/note-detail-page") },
              { path: "admin", lazy: () => import("../pages/admin-page") },
            ],
          },
        ],
      },
      { path: "*", element: <Navigate to="/" replace /> },
    ],
  },
];
