// The frame around every workspace page: the title bar, the routed page, the navigation dock, and
// the open dialogs of the modal registry (the update dialog lives outside the routes).

import { useEffect } from "react";
import { Outlet, useNavigate } from "react-router";
import { logger } from "../bootstrap/logger";
import { useAuthCheck, useWorkspaceSync } from "../auth/workspace-sync";
import { CreateWorkspaceDialog } from "../auth/create-workspace";
import { TitleBar } from "../update/title-bar";
import { useModalStore } from "../stores/modal";
import { usePermissionsStore } from "../stores/simple";
import { MeetingRecordingBar } from "../meetings/recording-bar";
import { NavDock } from "../dock/nav-dock";
import { FeedbackDialog } from "../dock/feedback-dialog";
import { paths } from "../ui/paths";
import { readPermissions } from "./root-workers";

function usePermissionCheck(): void {
  const navigate = useNavigate();
  useEffect(() => {
    readPermissions()
      .then(({ hasAccessibility, hasMicrophone }) => {
        const p = usePermissionsStore.getState();
        p.setPermission("accessibility", hasAccessibility);
        p.setPermission("microphone", hasMicrophone);
        if (p.hasCompletedOnboarding && (!hasAccessibility || !hasMicrophone)) {
          logger.info("permission-check", "[permission-check] Missing permissions, redirecting to onboarding");
          navigate(paths.onboarding, { replace: true });
        }
      })
      .catch((e: unknown) => logger.error("permission-check", "[permission-check] Failed to check permissions:", e));
  }, [navigate]);
}

export function WorkspaceLayout() {
  useAuthCheck();
  useWorkspaceSync(true);
  usePermissionCheck();
  const open = useModalStore((s) => s.openModals);
  return (
    <div className="workspace-layout fixed inset-0 flex flex-col">
      <TitleBar />
      {/* The page scrolls inside its own column, which keeps the dock's height clear at its foot. */}
      <main className="min-h-0 flex-1 pt-titlebar">
        <Outlet />
      </main>
      <div className="dock-frame">
        <MeetingRecordingBar />
        <NavDock />
      </div>
      {open.includes("CREATE_WORKSPACE") ? <CreateWorkspaceDialog /> : null}
      {open.includes("SEND_FEEDBACK") ? <FeedbackDialog /> : null}
    </div>
  );
}
