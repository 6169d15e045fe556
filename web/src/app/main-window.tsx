// The main window's root, from the outside in.

import { MotionConfig } from "motion/react";
import { HotkeysProvider } from "react-hotkeys-hook";
import { useEffect, useState } from "react";
import { createBrowserRouter, RouterProvider } from "react-router";
import { Toaster } from "sonner";
import "sonner/dist/styles.css";
import "./main-window.css";
import { buildConfig } from "../bootstrap/config";
import { applyDarkTheme } from "../bootstrap/theme";
import { AuthProviderGate } from "../auth/provider-gate";
import { WorkspacePreloadContext, type WorkspacePreloaders } from "../auth/workspace-preload";
import { TrackingProvider } from "../analytics/context";
import { startAnalytics } from "../bootstrap/analytics";
import { StoreHydrator } from "../stores/hydration";
import { useAuthStore } from "../stores/account";
import { loadSnippets, loadVocabulary } from "../pages/resources/resources";
import { windowQueryClient } from "../hosted/query-cache";
import { RemoteDictationAutoStop } from "../recording/remote-dictation";
import { UpdateDialog } from "../update/update-dialog";
import { kToasterProps } from "../ui/toaster";
import { TooltipProvider } from "../ui/tooltip";
import { afterLanding } from "./landing";
import { routes } from "./routes";
import { TestProbe } from "./test-probe";

const router = createBrowserRouter(routes, { basename: "/" });

// The workspace synchroniser preloads a chosen workspace's snippets and vocabulary through these.
const kWorkspacePreloaders: WorkspacePreloaders = Object.freeze({ loadSnippets, loadDictionaryWords: loadVocabulary });

function DarkTheme() {
  useEffect(() => applyDarkTheme(), []);
  return null;
}

// The first page's own requests and drawing go before the analytics library's.
const kAnalyticsSettleMs = 1500;

// Outside development, the analytics library starts once someone is signed in and the start has
// landed on its first page.
function Analytics() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const [landed, setLanded] = useState(false);
  useEffect(() => afterLanding(router, kAnalyticsSettleMs, () => setLanded(true)), []);
  useEffect(() => {
    if (signedIn && landed && !buildConfig.get().isDevelopment) void startAnalytics();
  }, [signedIn, landed]);
  return null;
}

export function MainWindow() {
  return (
    <MotionConfig reducedMotion="user">
      <Analytics />
      <AuthProviderGate>
        <TrackingProvider>
          <DarkTheme />
          <RemoteDictationAutoStop />
          <HotkeysProvider initiallyActiveScopes={["GLOBAL"]}>
            <StoreHydrator queries={windowQueryClient()}>
              <TooltipProvider>
                <TestProbe />
                <WorkspacePreloadContext.Provider value={kWorkspacePreloaders}>
                  <RouterProvider router={router} />
                </WorkspacePreloadContext.Provider>
              </TooltipProvider>
              <Toaster {...kToasterProps} />
              <UpdateDialog />
            </StoreHydrator>
          </HotkeysProvider>
        </TrackingProvider>
      </AuthProviderGate>
    </MotionConfig>
  );
}
