// What the rest of the page asks of the browser error reporter. It does nothing until the
// reporter starts (production builds only), so development builds send nothing.

export type ReportLevel = "debug" | "info" | "warn" | "error";

export interface ErrorReporter {
  /** Reports an exception; answers the report's event id. */
  captureException(error: unknown, tags: Record<string, string>, extra?: Record<string, unknown>): string | undefined;
  captureMessage(message: string, tags: Record<string, string>): string | undefined;
  /** A structured log entry. */
  log(level: ReportLevel, message: string, attributes: Record<string, string>): void;
  /** A step the next report carries as its trail. */
  breadcrumb(category: string, message: string): void;
}

const idle: ErrorReporter = {
  captureException: () => undefined,
  captureMessage: () => undefined,
  log: () => {},
  breadcrumb: () => {},
};

let active: ErrorReporter = idle;

export function errorReporter(): ErrorReporter {
  return active;
}

export function setErrorReporter(reporter: ErrorReporter | null): void {
  active = reporter ?? idle;
}
