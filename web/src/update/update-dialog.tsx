// The one update dialog: recording is blocked everywhere while it is open; a required update
// cannot be dismissed; install starts once however often it is pressed.

import { useEffect, useState } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { emit } from "../client/events";
import { toasts } from "../ui/toasts";
import { useAuthStore } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { useRecordingPhaseStore } from "../stores/runtime";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { installGuard, useUpdateOpenRequests, type AppUpdateInfo } from "./update-check";

export const kStopMeetingFirst = "Stop the meeting before installing an update.";

function block(blocking: boolean): void {
  if (blocking) {
    window.__zarnUpdateBlocking = true;
    void nativeCommands.hideFloatingBar().then((r) => r.status === "error" && logger.debug("update-modal", "[update-modal] Failed to hide floating bar:", r.error));
  } else {
    delete window.__zarnUpdateBlocking;
    // Signed out the bar stays hidden, but the block always ends with the dialog: a block left
    // standing would refuse dictation after the next sign-in.
    if (useAuthStore.getState().isAuthenticated)
      void nativeCommands.showFloatingBar().then((r) => r.status === "error" && logger.debug("update-modal", "[update-modal] Failed to show floating bar:", r.error));
  }
  emit("update-blocking", { blocking }).catch((e: unknown) => logger.debug("update-modal", "[update-modal] Failed to emit update-blocking:", e));
}

export function UpdateDialog() {
  useUpdateOpenRequests();
  const open = useModalStore((s) => s.openModals.includes("APP_UPDATE"));
  const payload = useModalStore((s) => s.modalPayloads.APP_UPDATE as { updateInfo?: AppUpdateInfo } | undefined);
  const meetingPhase = useRecordingPhaseStore((s) => s.meetingPhase);
  const [installingNow, setInstalling] = useState(false);
  const info = payload?.updateInfo;
  const required = info?.required === true;
  const close = () => useModalStore.getState().closeModal("APP_UPDATE");

  useEffect(() => {
    if (!open) return;
    block(true);
    return () => block(false);
  }, [open]);

  useEffect(() => {
    if (open && !installingNow && meetingPhase !== "IDLE") {
      close();
      toasts.info(kStopMeetingFirst);
    }
  }, [open, installingNow, meetingPhase]);

  const install = async () => {
    logger.info("update-modal", "Install button clicked");
    if (!installGuard.take()) {
      logger.warn("update-modal", "Install blocked - already in progress");
      toasts.info("Install already in progress...");
      return;
    }
    setInstalling(true);
    logger.info("update-modal", "Starting install via install_update_on_channel");
    toasts.info("Installing update...", { duration: 3000 });
    let failure: string | undefined;
    try {
      const r = await nativeCommands.installUpdateOnChannel();
      if (r.status === "error") failure = r.error;
    } catch (e) {
      failure = e instanceof Error ? e.message : String(e);
    }
    installGuard.release();
    if (failure === undefined) {
      logger.info("update-modal", "Install command returned, app should restart");
      return;
    }
    setInstalling(false);
    logger.error("update-modal", "Install failed:", failure);
    toasts.error(`Update failed: ${failure}`);
    if (failure === kStopMeetingFirst) close();
  };

  const dismissable = !required && !installingNow;
  if (!info) return null;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && close()}
      dismissible={dismissable}
      title={required ? "Update required" : "Update available"}
      description={
        <>
          Version {info.version}
          {required ? " is required before you can keep recording." : " is ready to install."}
        </>
      }
      footer={
        <>
          {required ? null : (
            <Button disabled={installingNow} onClick={close}>
              Later
            </Button>
          )}
          {/* Not disabled while installing: a second press is answered by the install guard. */}
          <Button variant="primary" aria-busy={installingNow} onClick={() => void install()}>
            Install and relaunch
          </Button>
        </>
      }
    >
      {info.body ? (
        <section>
          <h3 className="mb-2 text-small font-semibold text-fg">What’s new</h3>
          <pre className="max-h-[200px] overflow-auto rounded-control border border-line bg-surface-sunken px-3 py-2 font-sans text-small whitespace-pre-wrap text-fg-muted">{info.body}</pre>
        </section>
      ) : null}
    </Dialog>
  );
}
