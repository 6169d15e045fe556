// Renderer error forwarding: window errors, unhandled rejections and console.error calls go into
// the back end's log under "<window>:error", at most 20 texts a minute.

import { nativeLog } from "./native-log";
import { errorSummary, valueText } from "./text";

export const kForwardLimit = 20;
export const kForwardWindowMs = 60_000;
export const kForwardMaxLength = 1000;

export type ForwardSend = (text: string) => void;

/** The rate-limited sender; `send` gets each text that passes. */
export function createForwarder(send: ForwardSend, now: () => number = Date.now): (text: string) => void {
  let busy = false;
  let windowStart = now();
  let sent = 0;
  let dropped = 0;
  const deliver = (text: string) => {
    try {
      send(text);
    } catch {
      // A failing send is never reported: that would forward again.
    }
  };
  return (text: string) => {
    // A forwarding that fails and prints must not forward its own failure.
    if (busy) return;
    busy = true;
    try {
      const t = now();
      if (t - windowStart >= kForwardWindowMs) {
        if (dropped > 0) deliver(`…throttled ${dropped} further errors`);
        windowStart = t;
        sent = 0;
        dropped = 0;
      }
      if (sent >= kForwardLimit) {
        dropped++;
        return;
      }
      sent++;
      deliver(text.length > kForwardMaxLength ? text.slice(0, kForwardMaxLength) : text);
    } finally {
      busy = false;
    }
  };
}

const kMarker = "__zarnRendererErrorForwardingInstalled";

type ForwardingWindow = Window & { console: Console; [kMarker]?: boolean };

/** Installs the forwarding once per page; later calls do nothing. */
export function installRendererErrorForwarding(reportName: string, target: Window = window): void {
  const w = target as ForwardingWindow;
  if (w[kMarker]) return;
  Object.defineProperty(w, kMarker, { value: true });
  const forward = createForwarder((text) => nativeLog("error", `${reportName}:error`, text, "ignore"));

  w.addEventListener("error", (event: ErrorEvent) => {
    if (event.defaultPrevented) return;
    forward(event.error instanceof Error ? errorSummary(event.error) : event.message || valueText(event.error));
  });
  w.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    if (event.defaultPrevented) return;
    forward(`Unhandled rejection: ${valueText(event.reason)}`);
  });
  const original = w.console.error.bind(w.console);
  w.console.error = (...args: unknown[]) => {
    original(...args);
    forward(args.map(valueText).join(" "));
  };
}
