// "Connect mobile app": a sign-in code for the phone as a QR code, with its countdown.

import { useConvex } from "convex/react";
import { QRCodeSVG } from "qrcode.react";
import { useEffect, useState } from "react";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { Spinner } from "../ui/spinner";
import { formatCountdown, handoffLink, HandoffSession, type HandoffView } from "./handoff";

const createHandoff = hostedFunction<"mutation">("deviceHandoff:create");

export function HandoffDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const convex = useConvex();
  const [view, setView] = useState<HandoffView>({ phase: "idle" });
  const [session] = useState(
    () =>
      new HandoffSession({
    create: () => convex.mutation(createHandoff, {}),
    now: () => Date.now(),
    setTimer: (fn, ms) => window.setTimeout(fn, ms),
    clearTimer: (id) => window.clearTimeout(id as number),
    connected: () => convex.connectionState().isWebSocketConnected,
    logFailure: (error, webSocketConnected) => logger.error("mobile-signin", "Device handoff creation failed", { webSocketConnected }, error),
    show: setView,
      }),
  );

  useEffect(() => {
    if (open) session.start();
    else session.close();
    return () => session.close();
  }, [open, session]);

  const again = () => session.start();
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title="Connect mobile app"
      description="Scan this code with your phone camera. The Zarn mobile app will open and sign you in automatically."
    >
      <HandoffBody view={view} again={again} />
    </Dialog>
  );
}

// As tall as the code, so the dialog keeps its size from spinner to code to retry.
const kBody = "flex min-h-[192px] flex-col items-center justify-center gap-3 text-center";

function HandoffBody({ view, again }: { view: HandoffView; again(): void }) {
  switch (view.phase) {
    case "idle":
    case "creating":
      return (
        <div className={kBody}>
          <Spinner size="lg" label="Creating a sign-in code" />
        </div>
      );
    case "ready":
      return (
        <div className={kBody}>
          <div className="rounded-card bg-fg p-3">
            <QRCodeSVG
            value={handoffLink(view.code.token)}
            size={192}
            marginSize={0}
            bgColor="transparent"
            level="M"
            role="img"
              aria-label="QR code for signing in to Zarn on your phone"
            />
          </div>
          <p className="text-small text-fg-muted">Expires in {formatCountdown(view.secondsLeft)}</p>
          <Button onClick={again}>
            New code
          </Button>
        </div>
      );
    case "expired":
      return (
        <div className={kBody}>
          <p className="text-body text-fg-muted">This code expired. Create a new code to continue.</p>
          <Button onClick={again}>
            Create new code
          </Button>
        </div>
      );
    case "failed":
      return (
        <div className={kBody}>
          <p role="alert" className="text-body text-danger">{view.connected ? "Could not create a sign-in code. Please try again." : "Can't reach Zarn right now. Check your connection, then try again."}</p>
          <Button onClick={again}>
            Try again
          </Button>
        </div>
      );
  }
}
