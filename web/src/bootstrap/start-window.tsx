// Each window's start-up, at the top of its entry, by the window's label: the error reporter
// (production), the renderer error forwarding, the dark theme for the overlay and caret windows,
// then the root with its error hooks and boundary, and for the transparent windows the report of
// what they draw.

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
import { watchDrawnRegion } from "./drawn-region";
import type { WindowLabel } from "../bindings/windows.generated";
import { kReportNames } from "./report-names";

export const kRootIds: Record<WindowLabel, string> = {
  app: "app-root",
  main: "root",
  overlay: "overlay-root",
  caret: "caret-root",
};

interface BoundaryProps {
  reportName: string;
  fallback?: ReactNode;
  children: ReactNode;
}

class ErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { reportName } = this.props;
    const eventId = errorReporter().captureException(
      error instanceof Error ? error : new Error(rendererErrorText(error)),
      { source: "react-error-boundary", window: reportName },
      { componentStack: info.componentStack ?? "" },
    );
    logRendererError(reportName, "react-error-boundary", error, { eventId });
  }

  render(): ReactNode {
    if (this.state.failed) return this.props.fallback ?? null;
    return this.props.children;
  }
}

function AppFallback() {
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
export function startWindow(label: WindowLabel, tree: ReactNode): void {
  const reportName = kReportNames[label];
  startErrorReporter(reportName);
  installRendererErrorForwarding(reportName);
  if (label === "overlay" || label === "caret") applyDarkTheme();
  // The windows that declare the faces; only the application window sets text in the serif.
  if (label === "app" || label === "overlay") preloadFaces(label === "app");

  const rootId = kRootIds[label];
  const element = document.getElementById(rootId);
  if (!(element instanceof HTMLElement)) throw new Error(`Missing #${rootId} element`);

  const root = createRoot(element, {
    onCaughtError: rootErrorHook(reportName, "react-caught-error"),
    onRecoverableError: rootErrorHook(reportName, "react-recoverable-error"),
    onUncaughtError: rootErrorHook(reportName, "react-uncaught-error"),
  });
  if (label === "app") {
    root.render(
      <ErrorBoundary reportName={reportName} fallback={<AppFallback />}>
        {tree}
      </ErrorBoundary>,
    );
  } else {
    root.render(
      <StrictMode>
        <ErrorBoundary reportName={reportName}>{tree}</ErrorBoundary>
      </StrictMode>,
    );
  }
  // The transparent windows tell the shell what they draw.
  if (label !== "app") watchDrawnRegion();
  nativeLog("info", "bootstrap", `${reportName} window started (label ${currentWindowLabel()})`);
}
