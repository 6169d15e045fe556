// Renderer errors: reported to the error reporter (production) and logged into the back end's log
// under "react-renderer", which the back end also reports.

import { buildConfig } from "./config";
import { nativeLog } from "./native-log";
import { errorReporter } from "./reporter";
import { rendererErrorText } from "./text";

export function rendererErrorLine(reportName: string, source: string, error: unknown, eventId?: string): string {
  const line = `[${reportName}] ${source}: ${rendererErrorText(error)}`;
  return eventId ? `${line} (event ${eventId})` : line;
}

export function logRendererError(
  reportName: string,
  source: string,
  error: unknown,
  extra: Record<string, unknown> = {},
): void {
  const eventId = typeof extra.eventId === "string" ? extra.eventId : undefined;
  const line = rendererErrorLine(reportName, source, error, eventId);
  if (buildConfig.isProduction()) errorReporter().log("error", line, { source, window: reportName });
  nativeLog("error", "react-renderer", line);
}

/** Sends an error (an Error built from the text when it is not one) as an exception, then logs it. */
export function reportRendererError(
  reportName: string,
  source: string,
  error: unknown,
  extra: Record<string, unknown> = {},
): void {
  const value = error instanceof Error ? error : new Error(rendererErrorText(error));
  const eventId = errorReporter().captureException(value, { source, window: reportName }, extra);
  logRendererError(reportName, source, error, eventId ? { ...extra, eventId } : extra);
}

/** The root's error hooks: report with the component stack, then log with the event id. */
export function rootErrorHook(reportName: string, source: string) {
  return (error: unknown, info: { componentStack?: string }) => {
    const componentStack = info.componentStack ?? "";
    const eventId = errorReporter().captureException(
      error instanceof Error ? error : new Error(rendererErrorText(error)),
      { source, window: reportName },
      { componentStack },
    );
    logRendererError(reportName, source, error, { componentStack, eventId });
  };
}
