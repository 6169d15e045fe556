// Following one of the app's own links inside the main window's router.

import { useCallback } from "react";
import { useNavigate } from "react-router";
import { logger } from "../bootstrap/logger";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { toasts } from "../ui/toasts";
import { deepLinkAction } from "./deep-links";

/**
 * The main window's deep-link handler: goes where the link says, or says why not. True when it
 * went somewhere. The admin console's tester hands its links here too, since the URL opener may
 * not open the app's own scheme.
 */
export function useDeepLinkHandler(): (link: string) => boolean {
  const navigate = useNavigate();
  return useCallback(
    (link: string) => {
      const action = deepLinkAction(link, {
        signedIn: useAuthStore.getState().isAuthenticated,
        currentWorkspaceId: useWorkspaceStore.getState().currentWorkspace?.id ?? null,
      });
      if (action.kind === "navigate") {
        navigate(action.to);
        return true;
      }
      if (action.logged) logger.error("deep-link", action.logged, link);
      toasts.error(action.title, { description: action.description });
      return false;
    },
    [navigate],
  );
}
