// The work the main window's router root does besides its routes: backend initialisation, route
// broadcast, deep links, window shortcuts, debug mode and the display settings.

import { useEffect, useRef } from "react";
import { useHotkeys } from "react-hotkeys-hook";
import { useLocation, useNavigate } from "react-router";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { emit, listenSafely } from "../client/events";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { permissionProbe } from "../analytics/contract";
import { isUpdateBlocking } from "../update/update-check";
import { listWorkspaces, workspacesOf } from "../auth/workspace-sync";
import { useGatedQuery } from "../hosted/hooks";
import { useAuthStore, useWorkspaceStore, type Workspace } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { useRecordingPhaseStore } from "../stores/runtime";
import { useSettingsStore } from "../stores/settings";
import { useDebugStore, usePermissionsStore } from "../stores/simple";
import { linkOf } from "../links/deep-links";
import { useDeepLinkHandler } from "../links/deep-link-handler";
import { kReservedWords, paths } from "../ui/paths";
import { toasts } from "../ui/toasts";

export async function readPermissions(): Promise<{ hasAccessibility: boolean; hasMicrophone: boolean }> {
  const [hasAccessibility, hasMicrophone] = await Promise.all([
    invokePlugin<boolean>(pluginCommands.checkAccessibilityPermission),
    invokePlugin<boolean>(pluginCommands.checkMicrophonePermission),
  ]);
  return { hasAccessibility: hasAccessibility === true, hasMicrophone: hasMicrophone === true };
}

const kInit = "backend-initializer";

export function BackendInitializer() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const onboarded = usePermissionsStore((s) => s.hasCompletedOnboarding);
  const navigate = useNavigate();
  const run = useRef(0);
  useEffect(() => {
    const mine = ++run.current;
    const current = () => mine === run.current;
    void (async () => {
      // The window is not shown from here: start-up shows it unless the process was started with
      // "--hidden" (a start at login), and a show from the page would undo that.
      if (!signedIn || !current()) return;
      logger.info(kInit, "[backend-initializer] User authenticated, checking permissions...");
      const permissions = await readPermissions().catch(() => ({ hasAccessibility: false, hasMicrophone: false }));
      logger.info(kInit, "[backend-initializer] Permissions:", permissions);
      void permissionProbe(true);
      if (!current()) return;
      if (!onboarded || !permissions.hasAccessibility) return void navigate(paths.onboarding, { replace: true });
      const init = await nativeCommands.initializeBackend(false);
      if (!current()) return;
      if (init.status === "error") return logger.error(kInit, "[backend-initializer] Failed to initialize backend:", init.error);
      logger.info(kInit, "[backend-initializer] Keyboard monitor initialized/verified successfully");
      if (navigator.onLine) {
        const warm = await nativeCommands.prewarmRealtimeTranscription();
        if (warm.status === "error") logger.debug(kInit, "[backend-initializer] Realtime prewarm skipped:", warm.error);
      }
    })();
  }, [signedIn, onboarded, navigate]);
  return null;
}

export function RouteBroadcast() {
  const { pathname, search } = useLocation();
  useEffect(() => {
    const isLogin = pathname === "/sign-in" || pathname === "/login";
    const isOnboarding = pathname === "/onboarding" && new URLSearchParams(search).get("tour") !== "1";
    void (async () => {
      await emit("route-changed", { isLogin, isOnboarding, pathname });
      if (!isLogin && !isOnboarding) await emit("onboarding-closed", {});
    })().catch((e: unknown) => logger.error("route-broadcast", "Failed to broadcast route:", e));
  }, [pathname, search]);
  return null;
}

export function DeepLinks() {
  const handle = useDeepLinkHandler();
  useEffect(
    () =>
      listenSafely("deep-link", ({ payload }) => {
        const link = linkOf(payload);
        if (link !== null) handle(link);
      }),
    [handle],
  );
  return null;
}

/** The workspace in the route, unless its first segment is one of the app's own words. */
function useRouteWorkspaceId(): string | undefined {
  const { pathname } = useLocation();
  const first = pathname.split("/").filter(Boolean)[0];
  return first && !kReservedWords.includes(first) ? first : undefined;
}

export function SettingsShortcut() {
  const navigate = useNavigate();
  const routeWorkspace = useRouteWorkspaceId();
  useHotkeys(
    "mod+comma",
    () => {
      if (isUpdateBlocking() || !useAuthStore.getState().isAuthenticated) return;
      const id = routeWorkspace ?? useWorkspaceStore.getState().currentWorkspace?.id;
      if (!id) {
        logger.warn("use-workspace-navigate", "[use-workspace-navigate] no workspace id available, redirecting to launch");
        return void navigate(paths.launch);
      }
      navigate(paths.page(id, "settings"));
    },
    { scopes: ["GLOBAL"], enableOnFormTags: true, enableOnContentEditable: true, preventDefault: true },
    [routeWorkspace],
  );
  return null;
}

/** The personal workspace's record: from the workspace list, else the current one when it is personal. */
function personalWorkspace(listed: Workspace[] | undefined): Workspace | undefined {
  const fromList = listed?.find((w) => w.type === "PERSONAL");
  if (fromList) return fromList;
  const { personalWorkspaceId, currentWorkspace } = useWorkspaceStore.getState();
  return personalWorkspaceId && currentWorkspace?.id === personalWorkspaceId ? currentWorkspace : undefined;
}

export function WindowKeyHandler() {
  const navigate = useNavigate();
  // Settings are personal: the shortcut leaves a team workspace for the personal one, so the pages
  // that follow read the workspace the settings page belongs to.
  const listed = useGatedQuery(listWorkspaces, {});
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if ((e.ctrlKey || e.metaKey) && e.key === ",") {
        const personal = personalWorkspace(workspacesOf(listed));
        if (!personal) return void toasts.info("Still loading, try again in a moment");
        useWorkspaceStore.getState().setCurrentWorkspace(personal);
        useAuthStore.getState().setWorkspaceName(personal.name);
        useAuthStore.getState().setIsWorkspaceOwner(true);
        return void navigate(paths.page(personal.id, "settings"));
      }
      if (e.key.toLowerCase() !== "f" || e.metaKey || e.ctrlKey || e.altKey) return;
      if (target?.closest("input, textarea, select, button, [contenteditable='true'], [contenteditable='']")) return;
      useModalStore.getState().openModal("SEND_FEEDBACK");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate, listed]);
  return null;
}

export function DebugInitializer({ user }: { user: { role?: string | null; hasDebugAccess?: boolean } | null }) {
  useEffect(() => void useDebugStore.getState().initializeDebugMode(), []);
  const privileged = user?.role === "ADMIN" || user?.role === "SUPER_ADMIN" || user?.hasDebugAccess === true;
  useEffect(() => {
    if (privileged) void useDebugStore.getState().setDebugEnabled(true);
  }, [privileged]);
  return null;
}

export function DisplaySettingsReader() {
  useEffect(() => {
    void useSettingsStore.getState().fetchCaretDotEnabled();
    void useSettingsStore.getState().fetchFloatingBarStyle();
  }, []);
  return null;
}

/** The meeting phase that the recording-state updates carry, for the update dialog's guard. */
export function RecordingPhaseFollower() {
  useEffect(
    () =>
      listenSafely("recording-state-update", ({ payload }) => {
        if (typeof payload?.meetingPhase === "string") useRecordingPhaseStore.getState().setMeetingPhase(payload.meetingPhase);
      }),
    [],
  );
  return null;
}

