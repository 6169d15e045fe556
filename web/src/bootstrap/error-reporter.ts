// The browser error reporter, production builds only. Its envelopes go through the shell's error
// report command, so the page itself never connects to the error-reporting service; the back end
// sends them on with its own client. Once it starts it takes over from the shell's injected
// reporter, which stands down when the page carries kPageReporterMarker, so an error is sent once.

import * as Sentry from "@sentry/browser";
import { invoke } from "../client/bridge";
import { pluginCommands } from "../client/plugin-commands";
import { buildConfig, kConvexCloudDomain, kReleaseName } from "./config";
import { nativeLog } from "./native-log";
import { reportRendererError } from "./renderer-errors";
import { setErrorReporter, type ErrorReporter } from "./reporter";

/**
 * A rejection the floating bar sees when the system drops its hosted-backend requests: a
 * TypeError "Load failed (<host>)" for the deployment's own host.
 */
export function isDroppedBackendRequest(
  windowName: string,
  type: string | undefined,
  message: string | undefined,
  convexUrl: string,
): boolean {
  if (windowName !== "floating") return false;
  if (type !== undefined && type !== "" && type !== "TypeError") return false;
  const m = /^Load failed \((.+)\)$/.exec((message ?? "").trim());
  if (!m) return false;
  const host = m[1].toLowerCase();
  try {
    return host === new URL(convexUrl).host.toLowerCase();
  } catch {
    return host.endsWith(kConvexCloudDomain);
  }
}

function rejectionParts(reason: unknown): { type?: string; message?: string } {
  if (reason instanceof Error) return { type: reason.name, message: reason.message };
  if (typeof reason === "string") return { message: reason };
  return {};
}

function shellTransport(options: Parameters<typeof Sentry.makeFetchTransport>[0]) {
  const decoder = new TextDecoder();
  return Sentry.createTransport(options, async (request) => {
    const envelope = typeof request.body === "string" ? request.body : decoder.decode(request.body);
    await invoke(pluginCommands.sentryEnvelope, { envelope });
    return { statusCode: 200 };
  });
}

/** Set on the window once the page's own reporter runs; the shell's injected reporter reads it. */
export const kPageReporterMarker = "__zarnPageErrorReporter";

function markPageReporter(): void {
  if (!(kPageReporterMarker in window)) Object.defineProperty(window, kPageReporterMarker, { value: true });
}

const kOwnErrorHandlers = ["GlobalHandlers", "BrowserApiErrors"];

const listenersInstalled = new Set<string>();

function installWindowErrorListeners(windowName: string): void {
  if (listenersInstalled.has(windowName)) return;
  listenersInstalled.add(windowName);
  window.addEventListener("error", (event) => {
    reportRendererError(windowName, "window-error", event.error ?? event.message, {
      colno: event.colno,
      filename: event.filename,
      lineno: event.lineno,
      message: event.message,
    });
  });
  window.addEventListener("unhandledrejection", (event) => {
    const { type, message } = rejectionParts(event.reason);
    if (isDroppedBackendRequest(windowName, type, message, buildConfig.convexUrl())) {
      event.preventDefault();
      return;
    }
    reportRendererError(windowName, "unhandled-rejection", event.reason);
  });
}

function sentryReporter(): ErrorReporter {
  return {
    captureException: (error, tags, extra) => Sentry.captureException(error, { tags, extra }),
    captureMessage: (message, tags) => Sentry.captureMessage(message, { level: "error", tags }),
    log: (level, message, attributes) => Sentry.logger[level](message, attributes),
  };
}

export function startErrorReporter(windowName: string): void {
  if (!buildConfig.isProduction()) return;
  const convexUrl = buildConfig.convexUrl();
  Sentry.init({
    dsn: buildConfig.sentryDsn(),
    environment: "production",
    release: kReleaseName,
    // Our own window listeners report errors with their source and place, so the SDK's global
    // handlers stay out, and so does its wrapping of timers and listeners, which would report
    // the same error first without them.
    integrations: (defaults) => [
      ...defaults.filter((i) => !kOwnErrorHandlers.includes(i.name)),
      Sentry.browserTracingIntegration(),
    ],
    tracesSampleRate: 0.1,
    transport: shellTransport,
    initialScope: { tags: { window: windowName } },
    beforeSend(event) {
      const mechanism = event.exception?.values?.[0]?.mechanism?.type;
      const fromRejection = mechanism === "onunhandledrejection" || event.tags?.source === "unhandled-rejection";
      const value = event.exception?.values?.[0];
      if (fromRejection && isDroppedBackendRequest(windowName, value?.type, value?.value, convexUrl)) return null;
      return event;
    },
  });
  markPageReporter();
  Sentry.setTag("desktop_window", windowName);
  Sentry.setContext("desktop", {
    href: location.href,
    release: kReleaseName,
    userAgent: navigator.userAgent,
    window: windowName,
  });
  setErrorReporter(sentryReporter());
  // From here this client reports alone: the reporter the shell injected stands aside.
  (window as { __ZARN_ERROR_REPORTER__?: { standAside(): void } }).__ZARN_ERROR_REPORTER__?.standAside();
  installWindowErrorListeners(windowName);
  nativeLog("info", "sentry", `[${windowName}] renderer sentry initialized for ${kReleaseName}`);
}
