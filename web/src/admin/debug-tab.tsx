// The admin console's integration tests: an uncaught error for the error reporter, a test
// analytics event, and clearing the window's local storage.

import { useState } from "react";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { track } from "../bootstrap/analytics";
import { ConfirmDialog } from "../notes/sharing/confirmations";
import { Button } from "../ui/button";
import { Section } from "./section";

const kClearText =
  "Clear localStorage and reload the app? This resets persisted workspace, auth, and settings state in the renderer, but does not delete saved local recordings stored in SQLite.";

export function DebugTab() {
  const [confirming, setConfirming] = useState(false);
  const throwError = () => {
    toasts.error("Throwing a test error", { description: "Look for it in the error-reporting service (production builds only)." });
    setTimeout(() => {
      throw new Error("Test error from admin console");
    }, 100);
  };
  const sendEvent = () => {
    track({ event: "debug_test_event", properties: { source: "admin_console", timestamp: new Date().toISOString() } });
    toasts.success("Test analytics event sent");
  };
  const clearStorage = () => {
    setConfirming(false);
    try {
      window.localStorage.clear();
      window.location.reload();
    } catch (e) {
      logger.error("admin", "Failed to clear localStorage:", e);
      toasts.error("Failed to clear local storage");
    }
  };
  return (
    <Section title="Debug tools" description="Test error reporting and analytics integrations.">
      <Section title="Error reporting" description="Throws an uncaught error after a toast.">
        <Button size="sm" onClick={throwError}>
          Throw test error
        </Button>
      </Section>
      <Section title="Analytics" description="Records a test event.">
        <Button size="sm" onClick={sendEvent}>
          Send test event
        </Button>
      </Section>
      <Section title="Clear local storage" description="Resets persisted renderer state like selected workspace, cached auth fields, and settings. Does not clear saved local recordings stored in SQLite.">
        <Button size="sm" onClick={() => setConfirming(true)}>
          Clear And Reload
        </Button>
      </Section>
      <ConfirmDialog open={confirming} title="Clear local storage" text={kClearText} confirmLabel="Clear And Reload" onCancel={() => setConfirming(false)} onConfirm={clearStorage} />
    </Section>
  );
}
