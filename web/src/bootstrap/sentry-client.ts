// The error-reporting SDK and its set-up, a chunk of its own that each window imports a moment
// after its own start (see error-reporter.ts). Its envelopes go through the shell's error report
// command.

import * as Sentry from "@sentry/browser";
import { invoke } from "../client/bridge";
import { pluginCommands } from "../client/plugin-commands";
import { buildConfig, kReleaseName } from "./config";
import { isDroppedBackendRequest } from "./dropped-requests";
import type { ErrorReporter } from "./reporter";

function shellTransport(options: Parameters<typeof Sentry.makeFetchTransport>[0]) {
  const decoder = new TextDecoder();
  return Sentry.createTransport(options, async (request) => {
    const envelope = typeof request.body === "string" ? request.body : decoder.decode(request.body);
    await invoke(pluginCommands.sentryEnvelope, { envelope });
    return { statusCode: 200 };
  });
}

const kOwnErrorHandlers = ["GlobalHandlers", "BrowserApiErrors"];

/** Starts the SDK for the window and answers the reporter that sends through it. */
export function startSentry(reportName: string): ErrorReporter {
  const convexUrl = buildConfig.convexUrl();
  Sentry.init({
    dsn: buildConfig.sentryDsn(),
    environment: "production",
    release: kReleaseName,
    // Our own window listeners report errors with their source and place, so the SDK's global
    // handlers stay out, and so does its wrapping of timers and listeners, which would report
    // the same error first without them.
    integrations: (defaults) => [...defaults.filter((i) => !kOwnErrorHandlers.includes(i.name)), Sentry.browserTracingIntegration()],
    tracesSampleRate: 0.1,
    transport: shellTransport,
    initialScope: { tags: { window: reportName } },
    beforeSend(event) {
      const mechanism = event.exception?.values?.[0]?.mechanism?.type;
      const fromRejection = mechanism === "onunhandledrejection" || event.tags?.source === "unhandled-rejection";
      const value = event.exception?.values?.[0];
      if (fromRejection && isDroppedBackendRequest(reportName, value?.type, value?.value, convexUrl)) return null;
      return event;
    },
  });
  Sentry.setTag("desktop_window", reportName);
  Sentry.setContext("desktop", {
    href: location.href,
    release: kReleaseName,
    userAgent: navigator.userAgent,
    window: reportName,
  });
  return {
    captureException: (error, tags, extra, eventId) =>
      Sentry.captureException(error, {
        captureContext: { tags, extra },
        event_id: eventId,
      }),
    captureMessage: (message, tags, eventId) =>
      Sentry.getCurrentScope().captureMessage(message, "error", {
        captureContext: { tags },
        event_id: eventId,
      }),
    log: (level, message, attributes) => Sentry.logger[level](message, attributes),
    breadcrumb: (category, message) => Sentry.addBreadcrumb({ category, level: "info", message }),
  };
}
