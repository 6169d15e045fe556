// The launch gate that decides where a start or a reload lands, and the guard around the
// workspace pages.

import { useConvexAuth } from "convex/react";
import { Navigate, Outlet } from "react-router";
import { useOnline } from "../hosted/gate";
import { useWorkspaceSync } from "../auth/workspace-sync";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { usePermissionsStore } from "../stores/simple";
import { paths } from "../ui/paths";
import { LoadingScreen, ReconnectScreen } from "./screens";

export type LaunchDecision = "auth-loading" | "login" | "onboarding" | "home" | "network-required";

export function launchDecision(i: { signedIn: boolean; onboarded: boolean; hasWorkspace: boolean; online: boolean; authLoading: boolean }): LaunchDecision {
  if (!i.signedIn) return i.authLoading ? "auth-loading" : "login";
  if (!i.onboarded) return "onboarding";
  if (i.hasWorkspace) return "home";
  return i.online ? "auth-loading" : "network-required";
}

export function LaunchGate() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const onboarded = usePermissionsStore((s) => s.hasCompletedOnboarding);
  const workspace = useWorkspaceStore((s) => s.currentWorkspace);
  const online = useOnline();
  const library = useConvexAuth();
  const authLoading = library.isLoading || (library.isAuthenticated && !signedIn);
  useWorkspaceSync(signedIn && onboarded);
  const decision = launchDecision({ signedIn, onboarded, hasWorkspace: workspace !== null, online, authLoading });
  if (decision === "home" && workspace) return <Navigate to={paths.page(workspace.id, "home")} replace />;
  switch (decision) {
    case "login":
      return <Navigate to={paths.signIn} replace />;
    case "onboarding":
      return <Navigate to={paths.onboarding} replace />;
    case "network-required":
      return <ReconnectScreen />;
    default:
      return <LoadingScreen />;
  }
}

export function WorkspaceGuard() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const onboarded = usePermissionsStore((s) => s.hasCompletedOnboarding);
  const library = useConvexAuth();
  if (signedIn && onboarded) return <Outlet />;
  if (signedIn) return <Navigate to={paths.onboarding} replace />;
  if (library.isLoading || library.isAuthenticated) return <LoadingScreen />;
  return <Navigate to={paths.signIn} replace />;
}
