// "Connect mobile app": a sign-in code for the phone as a QR code, with its countdown.

import * as Dialog from "@radix-ui/react-dialog";
import { useConvex } from "convex/react";
import { Loader2 } from "lucide-react";
import { QRCodeSVG } from "qrcode.react";
import { useEffect, useState } from "react";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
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
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog handoff-dialog">
          <Dialog.Title>Connect mobile app</Dialog.Title>
          <Dialog.Description>Scan this code with your phone camera. The Zarn mobile app will open and sign you in automatically.</Dialog.Description>
          <HandoffBody view={view} again={again} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function HandoffBody({ view, again }: { view: HandoffView; again(): void }) {
  switch (view.phase) {
    case "idle":
    case "creating":
      return (
        <div className="handoff-body" role="status" aria-label="Creating a sign-in code">
          <Loader2 className="animate-spin" aria-hidden />
        </div>
      );
    case "ready":
      return (
        <div className="handoff-body">
          <QRCodeSVG
            value={handoffLink(view.code.token)}
            size={192}
            marginSize={0}
            level="M"
            role="img"
            aria-label="QR code for signing in to Zarn on your phone"
          />
          <p>Expires in {formatCountdown(view.secondsLeft)}</p>
          <button type="button" onClick={again}>
            New code
          </button>
        </div>
      );
    case "expired":
      return (
        <div className="handoff-body">
          <p>This code expired. Create a new code to continue.</p>
          <button type="button" onClick={again}>
            Create new code
          </button>
        </div>
      );
    case "failed":
      return (
        <div className="handoff-body">
          <p role="alert">{view.connected ? "Could not create a sign-in code. Please try again." : "Can't reach Zarn right now. Check your connection, then try again."}</p>
          <button type="button" onClick={again}>
            Try again
          </button>
        </div>
      );
  }
}
