// The floating dock of every workspace page: the page links, the offline icon and the workspace
// menu behind the user's avatar, with the dialogs the menu opens.

import * as Menu from "@radix-ui/react-dropdown-menu";
import * as Tooltip from "@radix-ui/react-tooltip";
import { useQuery as useCachedQuery } from "@tanstack/react-query";
import { useConvex } from "convex/react";
import { Check, House, NotebookText, Settings, TriangleAlert, Users, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { NavLink, useLocation, useNavigate, useParams, type NavigateFunction } from "react-router";
import { track } from "../bootstrap/analytics";
import { paths, type PageName } from "../ui/paths";
import { toasts } from "../ui/toasts";
import { currentUserQuery, normaliseCurrentUser } from "../auth/account-sync";
import { listWorkspaces } from "../auth/workspace-sync";
import { buildConfig } from "../bootstrap/config";
import { logger } from "../bootstrap/logger";
import { errorReporter } from "../bootstrap/reporter";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { useNetworkStore } from "../db/notes";
import { useQueryGate } from "../hosted/gate";
import { useGatedQuery } from "../hosted/hooks";
import { normaliseWorkspace, useAuthStore, useWorkspaceStore, type UserRecord, type Workspace } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { useDebugStore } from "../stores/simple";
import { useTrayItems } from "../platform/tray-items";
import { useUpdateCheck } from "../update/update-check";
import { AssistantDialog } from "./assistant-dialog";
import { openDebugReport } from "../diagnostics/debug-report-dialog";
import { HandoffDialog } from "./handoff-dialog";
import { initialsOf, isCurrentPath, isProductAdmin, workspaceInitial } from "./identity";
import "./dock.css";

interface PageLink {
  page: PageName;
  label: string;
  icon: LucideIcon;
  badge?: string;
}

const kLinks: PageLink[] = [
  { page: "home", label: "Home", icon: House },
  { page: "notes", label: "Notes", icon: NotebookText, badge: "Beta" },
  { page: "settings", label: "Settings", icon: Settings },
  { page: "members", label: "Members", icon: Users },
];

function workspaceList(answer: unknown): Workspace[] | undefined {
  const list = Array.isArray(answer) ? answer : (answer as { workspaces?: unknown } | null | undefined)?.workspaces;
  if (!Array.isArray(list)) return undefined;
  return list.filter((w) => w && typeof w === "object").map((w) => normaliseWorkspace(w as Record<string, unknown>));
}

/** The user record from the query, else the stored one; the workspaces from their list, else the user query's. */
function useDockAccount(): { user: UserRecord | null; workspaces: Workspace[] } {
  const convex = useConvex();
  const open = useQueryGate();
  const answer = normaliseCurrentUser(useCachedQuery(currentUserQuery(convex, open)).data);
  const stored = useAuthStore((s) => s.user);
  const listed = workspaceList(useGatedQuery(listWorkspaces, {}));
  return { user: answer?.user ?? stored, workspaces: listed ?? answer?.workspaces ?? [] };
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    invokePlugin<string>(pluginCommands.appVersion)
      .then((v) => setVersion(typeof v === "string" ? v : null))
      .catch((e: unknown) => logger.warn("nav-dock", "Failed to read the application version", e));
  }, []);
  return version;
}

/** Stores the chosen workspace, records the switch and opens its home. */
export function switchWorkspace(workspace: Workspace, navigate: NavigateFunction): void {
  const store = useWorkspaceStore.getState();
  const from = store.currentWorkspace?.id ?? null;
  store.setCurrentWorkspace(workspace);
  if (from !== workspace.id) track({ event: "workspace_switched", properties: { fromWorkspaceId: from, toWorkspaceId: workspace.id } });
  const auth = useAuthStore.getState();
  auth.setWorkspaceName(workspace.name);
  auth.setIsWorkspaceOwner(workspace.type === "PERSONAL");
  void navigate(paths.page(workspace.id, "home"));
}

/** The menu button's name: what it is for, and whose account the menu holds. */
function accountMenuName(user: UserRecord | null): string {
  const name = user?.name?.trim();
  return name ? `Switch workspace, ${name} account menu` : "Switch workspace, account menu";
}

function Avatar({ user }: { user: UserRecord | null }) {
  if (user?.avatarUrl) return <img className="dock-avatar" src={user.avatarUrl} alt="" />;
  return (
    <span className="dock-avatar" aria-hidden data-ph-mask>
      {initialsOf(user?.name ?? "")}
    </span>
  );
}

function WorkspaceBadge({ workspace }: { workspace: Workspace }) {
  return (
    <span className="dock-avatar dock-avatar-team" aria-hidden data-ph-mask>
      {workspaceInitial(workspace.name)}
    </span>
  );
}

function Tip({ text, children }: { text: string; children: React.ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="top" className="dock-tooltip">
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

type DockDialog = "handoff" | "assistant" | null;

const kTrayItemsShownHere = ["open_app", "settings"] as const;

function WorkspaceMenu({ user, workspaces, current, openDialog }: { user: UserRecord | null; workspaces: Workspace[]; current: Workspace | null; openDialog(d: DockDialog): void }) {
  const navigate = useNavigate();
  const { workspaceId } = useParams();
  const stored = useAuthStore((s) => s.user);
  const debugMode = useDebugStore((s) => s.isDebugEnabled);
  const version = useAppVersion();
  const update = useUpdateCheck();
  const personal = workspaces.find((w) => w.type === "PERSONAL") ?? null;
  const teams = workspaces.filter((w) => w.type === "TEAM");
  const admin = isProductAdmin(user?.role ?? stored?.role);
  const debugEntries = buildConfig.isDevelopment() || admin || user?.hasDebugAccess === true;
  const [open, setOpen] = useState(false);
  // This window is the one the tray's "Open Zarn" and "Settings" bring up: here they would do nothing.
  const tray = useTrayItems(open, kTrayItemsShownHere);

  const onOpenChange = (open: boolean) => {
    setOpen(open);
    const message = open ? "Workspace menu opening" : "Workspace menu closing";
    errorReporter().breadcrumb("ui.nav-dock", message);
    logger.info("nav-dock", message);
  };

  const checkForUpdates = async () => {
    try {
      const { data, error } = await update.refetch({ throwOnError: true });
      if (error) throw error;
      if (data) useModalStore.getState().openModal("APP_UPDATE", { updateInfo: data });
      else toasts.success("You're on the latest version");
    } catch {
      toasts.error("Failed to check for updates");
    }
  };

  const entry = (w: Workspace, badge: React.ReactNode, name: string) => (
    <Menu.Item key={w.id} className="dock-menu-item" onSelect={() => switchWorkspace(w, navigate)}>
      {badge}
      <span data-ph-mask>{name}</span>
      {current?.id === w.id ? <Check className="dock-menu-check" aria-label="Current workspace" /> : null}
    </Menu.Item>
  );

  return (
    // Not modal: a modal menu hides the page from assistive technology while its links stay
    // reachable by the keyboard; this one closes as soon as the focus or a click leaves it.
    <Menu.Root modal={false} onOpenChange={onOpenChange}>
      <Menu.Trigger className="dock-menu-button">
        {current?.type === "TEAM" ? <WorkspaceBadge workspace={current} /> : <Avatar user={user} />}
        {/* Named by what it opens, not by the initials it shows, which are the avatar's stand-in. */}
        <span className="sr-only" data-ph-mask>
          {accountMenuName(user)}
        </span>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content side="top" sideOffset={8} className="dock-menu">
          {personal ? entry(personal, <Avatar user={user} />, user?.name ?? personal.name) : null}
          <Menu.Separator className="dock-menu-separator" />
          {teams.length > 0 ? (
            <>
              <Menu.Label className="dock-menu-label">Team workspaces</Menu.Label>
              {teams.map((w) => entry(w, <WorkspaceBadge workspace={w} />, w.name))}
              <Menu.Separator className="dock-menu-separator" />
            </>
          ) : null}
          <Menu.Item className="dock-menu-item" onSelect={() => void navigate(`${paths.onboarding}?tour=1`)}>
            See features
          </Menu.Item>
          <Menu.Item className="dock-menu-item" onSelect={() => openDialog("handoff")}>
            Connect mobile app
          </Menu.Item>
          <Menu.Item className="dock-menu-item" onSelect={() => openDialog("assistant")}>
            Connect AI assistant
          </Menu.Item>
          <Menu.Item className="dock-menu-item" onSelect={() => useModalStore.getState().openModal("SEND_FEEDBACK")}>
            Send feedback
          </Menu.Item>
          {admin && workspaceId ? (
            <Menu.Item className="dock-menu-item" onSelect={() => void navigate(paths.page(workspaceId, "admin"))}>
              Admin
            </Menu.Item>
          ) : null}
          {debugEntries ? (
            <Menu.Item className="dock-menu-item" onSelect={() => void openDebugReport()}>
              Copy debug report
            </Menu.Item>
          ) : null}
          {debugMode && workspaceId ? (
            <Menu.Item className="dock-menu-item" onSelect={() => void navigate(paths.page(workspaceId, "logs"))}>
              View logs
            </Menu.Item>
          ) : null}
          <Menu.Separator className="dock-menu-separator" />
          <Menu.Label className="dock-menu-label">Version {version ?? ""}</Menu.Label>
          <Menu.Item className="dock-menu-item" disabled={update.isFetching} onSelect={() => void checkForUpdates()}>
            {update.data ? "Update available" : "Check for updates"}
          </Menu.Item>
          {tray.items.length > 0 ? (
            <>
              <Menu.Separator className="dock-menu-separator" />
              {tray.items.map((item) => (
                <Menu.Item key={item.id} className="dock-menu-item" disabled={!item.enabled} onSelect={() => tray.activate(item.id)}>
                  {item.text}
                </Menu.Item>
              ))}
            </>
          ) : null}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function NavDock() {
  const { workspaceId } = useParams();
  const { pathname } = useLocation();
  const online = useNetworkStore((s) => s.isOnline);
  const stored = useWorkspaceStore((s) => s.currentWorkspace);
  const { user, workspaces } = useDockAccount();
  const [dialog, setDialog] = useState<DockDialog>(null);

  if (!workspaceId) {
    return (
      <nav className="dock" aria-label="Workspace">
        <p className="dock-empty">Select a workspace to continue.</p>
      </nav>
    );
  }
  const current = workspaces.find((w) => w.id === workspaceId) ?? (stored?.id === workspaceId ? stored : null);
  const links = kLinks.filter((l) => l.page !== "members" || current?.type === "TEAM");
  return (
    <Tooltip.Provider delayDuration={300}>
      <nav className="dock" aria-label="Workspace">
        {!online ? (
          <Tip text="You’re offline">
            <span className="dock-offline" role="img" aria-label="You’re offline">
              <TriangleAlert aria-hidden />
            </span>
          </Tip>
        ) : null}
        {links.map(({ page, label, icon: Icon, badge }) => {
          const target = paths.page(workspaceId, page);
          // A badge is text on the link: its name says it too.
          return (
            <Tip key={page} text={label}>
              <NavLink to={target} aria-label={badge ? `${label} ${badge}` : label} className="dock-link" aria-current={isCurrentPath(pathname, target) ? "page" : undefined}>
                <Icon aria-hidden />
                {badge ? <span className="dock-badge">{badge}</span> : null}
              </NavLink>
            </Tip>
          );
        })}
        <WorkspaceMenu user={user} workspaces={workspaces} current={current} openDialog={setDialog} />
      </nav>
      <HandoffDialog open={dialog === "handoff"} onClose={() => setDialog(null)} />
      <AssistantDialog open={dialog === "assistant"} onClose={() => setDialog(null)} />
    </Tooltip.Provider>
  );
}
