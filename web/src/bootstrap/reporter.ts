// What the rest of the page asks of the browser error reporter. It does nothing until the
// reporter starts (production builds only), so development builds send nothing.

export type ReportLevel = "debug" | "info" | "warn" | "error";

export interface ErrorReporter {
  /** Reports an exception; answers the report's event id (`eventId` when given). */
  captureException(error: unknown, tags: Record<string, string>, extra?: Record<string, unknown>, eventId?: string): string | undefined;
  captureMessage(message: string, tags: Record<string, string>, eventId?: string): string | undefined;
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

// Reports made before the SDK has loaded are held to this many, oldest first.
const kMaxPending = 200;

const newEventId = () => crypto.randomUUID().replaceAll("-", "");

/**
 * Holds what the page reports while the SDK is still on its way (it loads after the window's start),
 * answering the event ids at once, so that an error at start is reported under the id its log line
 * gives once the SDK is there.
 */
export class PendingReports implements ErrorReporter {
  private entries: ((to: ErrorReporter) => void)[] = [];

  captureException(error: unknown, tags: Record<string, string>, extra?: Record<string, unknown>): string {
    const id = newEventId();
    this.hold((to) => to.captureException(error, tags, extra, id));
    return id;
  }
  captureMessage(message: string, tags: Record<string, string>): string {
    const id = newEventId();
    this.hold((to) => to.captureMessage(message, tags, id));
    return id;
  }
  log(level: ReportLevel, message: string, attributes: Record<string, string>): void {
    this.hold((to) => to.log(level, message, attributes));
  }
  breadcrumb(category: string, message: string): void {
    this.hold((to) => to.breadcrumb(category, message));
  }

  /** Sends what was held through `to`, in the order it came. */
  sendTo(to: ErrorReporter): void {
    this.entries.splice(0).forEach((send) => send(to));
  }

  private hold(send: (to: ErrorReporter) => void): void {
    if (this.entries.length < kMaxPending) this.entries.push(send);
  }
}

let active: ErrorReporter = idle;

export function errorReporter(): ErrorReporter {
  return active;
}

export function setErrorReporter(reporter: ErrorReporter | null): void {
  active = reporter ?? idle;
}
