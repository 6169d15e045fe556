// Each window's start-up, at the top of its entry: the error reporter (production), the renderer
// error forwarding, the dark theme for the overlay and caret windows, then the root with its
// error hooks and boundary, and for the transparent windows the report of what they draw.

import { Component, StrictMode, type ErrorInfo, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { startErrorReporter } from "./error-reporter";
import { installRendererErrorForwarding } from "./forwarding";
import { currentWindowLabel } from "../client/bridge";
import { nativeLog } from "./native-log";
import { errorReporter } from "./reporter";
import { logRendererError, rootErrorHook } from "./renderer-errors";
import { rendererErrorText } from "./text";
import { applyDarkTheme } from "./theme";
import { preloadFaces } from "./faces";
import { watchDrawnRegion } from "../platform/drawn-region";

export type WindowName = "main" | "floating" | "overlay" | "caret";

export const kRootIds: Record<WindowName, string> = {
  main: "app-root",
  floating: "root",
  overlay: "overlay-root",
  caret: "caret-root",
};

interface BoundaryProps {
  windowName: WindowName;
  fallback?: ReactNode;
  children: ReactNode;
}

class ErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { windowName } = this.props;
    const eventId = errorReporter().captureException(
      error instanceof Error ? error : new Error(rendererErrorText(error)),
      { source: "react-error-boundary", window: windowName },
      { componentStack: info.componentStack ?? "" },
    );
    logRendererError(windowName, "react-error-boundary", error, { eventId });
  }

  render(): ReactNode {
    if (this.state.failed) return this.props.fallback ?? null;
    return this.props.children;
  }
}

function MainFallback() {
  return (
    <div className="fatal-card" role="alert">
      <h1>Zarn hit an unexpected error</h1>
      <p>Reload the app to get back to your workspace.</p>
      <button type="button" onClick={() => window.location.reload()}>
        Reload Zarn
      </button>
    </div>
  );
}

/** Runs the window's start-up and renders `tree`; a missing root throws and renders nothing. */
export function startWindow(windowName: WindowName, tree: ReactNode): void {
  startErrorReporter(windowName);
  installRendererErrorForwarding(windowName);
  if (windowName === "overlay" || windowName === "caret") applyDarkTheme();
  // The windows that declare the faces; only the application window sets text in the serif.
  if (windowName === "main" || windowName === "overlay") preloadFaces(windowName === "main");

  const rootId = kRootIds[windowName];
  const element = document.getElementById(rootId);
  if (!(element instanceof HTMLElement)) throw new Error(`Missing #${rootId} element`);

  const root = createRoot(element, {
    onCaughtError: rootErrorHook(windowName, "react-caught-error"),
    onRecoverableError: rootErrorHook(windowName, "react-recoverable-error"),
    onUncaughtError: rootErrorHook(windowName, "react-uncaught-error"),
  });
  if (windowName === "main") {
    root.render(
      <ErrorBoundary windowName={windowName} fallback={<MainFallback />}>
        {tree}
      </ErrorBoundary>,
    );
  } else {
    root.render(
      <StrictMode>
        <ErrorBoundary windowName={windowName}>{tree}</ErrorBoundary>
      </StrictMode>,
    );
  }
  // The transparent windows tell the shell what they draw.
  if (windowName !== "main") watchDrawnRegion();
  nativeLog("info", "bootstrap", `${windowName} window started (label ${currentWindowLabel()})`);
}
