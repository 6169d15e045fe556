// The browser error reporter, production builds only. Its envelopes go through the shell's error
// report command, so the page itself never connects to the error-reporting service; the back end
// sends them on with its own client. Once it starts it takes over from the reporter the shell
// injects, so an error is sent once.

import { buildConfig, kReleaseName } from "./config";
import { nativeLog } from "./native-log";
import { reportRendererError } from "./renderer-errors";
import { isDroppedBackendRequest } from "./dropped-requests";
import { PendingReports, setErrorReporter } from "./reporter";

export { isDroppedBackendRequest };

function rejectionParts(reason: unknown): { type?: string; message?: string } {
  if (reason instanceof Error) return { type: reason.name, message: reason.message };
  if (typeof reason === "string") return { message: reason };
  return {};
}

const listenersInstalled = new Set<string>();

// The floating bar's dropped hosted-backend requests are swallowed from the start, ahead of the
// console forwarding's listener, which leaves a handled rejection alone.
const swallowing = new Set<string>();

function swallowDroppedBackendRequests(reportName: string): void {
  if (swallowing.has(reportName)) return;
  swallowing.add(reportName);
  window.addEventListener("unhandledrejection", (event) => {
    const { type, message } = rejectionParts(event.reason);
    if (isDroppedBackendRequest(reportName, type, message, buildConfig.convexUrl())) event.preventDefault();
  });
}

function installWindowErrorListeners(reportName: string): void {
  if (listenersInstalled.has(reportName)) return;
  listenersInstalled.add(reportName);
  window.addEventListener("error", (event) => {
    reportRendererError(reportName, "window-error", event.error ?? event.message, {
      colno: event.colno,
      filename: event.filename,
      lineno: event.lineno,
      message: event.message,
    });
  });
  window.addEventListener("unhandledrejection", (event) => {
    const { type, message } = rejectionParts(event.reason);
    if (isDroppedBackendRequest(reportName, type, message, buildConfig.convexUrl())) return;
    reportRendererError(reportName, "unhandled-rejection", event.reason);
  });
}

// The window's own start (its document, first render and first requests) goes before the SDK's
// 164 KB on the web process all four windows share.
const kReporterSettleMs = 1500;

function afterStart(): Promise<void> {
  const loaded =
    document.readyState === "complete"
      ? Promise.resolve()
      : new Promise<void>((resolve) => window.addEventListener("load", () => resolve(), { once: true }));
  return loaded.then(() => new Promise<void>((resolve) => setTimeout(resolve, kReporterSettleMs)));
}

export function startErrorReporter(reportName: string): void {
  if (!buildConfig.isProduction()) return;
  swallowDroppedBackendRequests(reportName);
  // Until the SDK has loaded and started, the reporter the shell injected reports the window's
  // uncaught errors, and what the page reports itself waits for the SDK.
  const pending = new PendingReports();
  setErrorReporter(pending);
  void afterStart()
    .then(() => import("./sentry-client"))
    .then(
      ({ startSentry }) => {
        const reporter = startSentry(reportName);
        pending.sendTo(reporter);
        setErrorReporter(reporter);
        // From here this client reports alone: the reporter the shell injected stands aside.
        (window as { __ZARN_ERROR_REPORTER__?: { standAside(): void } }).__ZARN_ERROR_REPORTER__?.standAside();
        installWindowErrorListeners(reportName);
        nativeLog("info", "sentry", `[${reportName}] renderer sentry initialized for ${kReleaseName}`);
      },
      (error: unknown) => {
        setErrorReporter(null);
        nativeLog("error", "sentry", `[${reportName}] renderer sentry not started: ${String(error)}`);
      },
    );
}
