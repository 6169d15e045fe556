// The frame around every workspace page: the title bar, the routed page, the dock, and the open
// dialogs of the modal registry (the update dialog lives outside the routes).

import { useEffect } from "react";
import { NavLink, Outlet, useNavigate, useParams } from "react-router";
import { logger } from "../bootstrap/logger";
import { useAuthCheck, useWorkspaceSync } from "../auth/workspace-sync";
import { CreateWorkspaceDialog } from "../auth/create-workspace";
import { TitleBar } from "../update/title-bar";
import { useAuthStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { usePermissionsStore } from "../stores/simple";
import { kPageNames, paths } from "./paths";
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
          navigate(paths.onboarding);
        }
      })
      .catch((e: unknown) => logger.error("permission-check", "[permission-check] Failed to check permissions:", e));
  }, [navigate]);
}

function Dock() {
  const { workspaceId = "" } = useParams();
  const name = useAuthStore((s) => s.workspaceName);
  return (
    <nav className="dock" aria-label="Workspace">
      <span className="dock-workspace" data-ph-mask>
        {name}
      </span>
      {kPageNames
        .filter((p) => p !== "admin")
        .map((p) => (
          <NavLink key={p} to={paths.page(workspaceId, p)}>
            {p[0].toUpperCase() + p.slice(1)}
          </NavLink>
        ))}
    </nav>
  );
}

export function WorkspaceLayout() {
  useAuthCheck();
  useWorkspaceSync(true);
  usePermissionCheck();
  const open = useModalStore((s) => s.openModals);
  return (
    <div className="workspace-layout">
      <TitleBar />
      <main className="workspace-main">
        <Outlet />
      </main>
      <div className="dock-frame">
        <Dock />
      </div>
      {open.includes("CREATE_WORKSPACE") ? <CreateWorkspaceDialog /> : null}
    </div>
  );
}
