// The permissions step: the two essentials and meeting audio, each with its request button, and a
// Continue that opens only when a fresh check has found both essentials granted.

import { useRef, useState } from "react";
import { permissionProbe } from "../analytics/contract";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { platformFacts } from "../platform/facts";
import type { Intent } from "../stores/simple";
import { essentialsGranted, type PermissionFlow, type PermissionId } from "./permissions";
import { waitingForPermission } from "./steps";
import { Button } from "../ui/button";

type Requirement = "Required" | "Recommended" | "Optional";

interface Card {
  id: PermissionId;
  title: string;
  description: string;
  action: string;
  requirement(intent: Intent | null): Requirement;
}

const kCards: readonly Card[] = [
  {
    id: "microphone",
    title: "Microphone",
    description: "Record your voice only while you are actively using Zarn.",
    action: "Allow microphone",
    requirement: () => "Required",
  },
  {
    id: "accessibility",
    title: "Global shortcut",
    description: "Start and stop a recording from any app with your chosen shortcut.",
    action: "Allow shortcut access",
    requirement: () => "Required",
  },
  {
    id: "screenRecording",
    title: "Meeting audio",
    description: "Capture computer audio from Zoom, Google Meet, Teams, and other calls.",
    action: "Allow meeting audio",
    requirement: (intent) => (intent === "meetings" ? "Recommended" : "Optional"),
  },
];

export function PermissionsStep(props: { flow: PermissionFlow; intent: Intent | null; fromSettings: boolean; onBack(): void; onDone(): void }) {
  const { flow } = props;
  const [continuing, setContinuing] = useState(false);
  const once = useRef(false);
  // Stored statuses may be stale (a permission revoked since): Continue waits for this page's own answer.
  const ready = flow.checked && essentialsGranted(flow.statuses);

  const proceed = async () => {
    if (once.current || !ready) return;
    once.current = true;
    setContinuing(true);
    try {
      void permissionProbe(true);
      await flow.checker.startBackend();
      props.onDone();
    } catch (e) {
      logger.error("onboarding", "Failed to initialize keyboard monitor", e);
      toasts.error("Failed to initialize keyboard monitor");
    } finally {
      once.current = false;
      setContinuing(false);
    }
  };

  return (
    <>
      <div className="onboarding-grid" data-columns={3}>
        {kCards.map((c) => {
          const granted = flow.statuses[c.id] === "granted";
          return (
            <section key={c.id} className="onboarding-card" aria-label={c.title}>
              <h2>{c.title}</h2>
              <p>{c.description}</p>
              <span className="badge">{c.requirement(props.intent)}</span>
              {granted ? <span className="badge">Allowed</span> : null}
              {!granted && flow.requesting === c.id ? <p role="status">{waitingForPermission(platformFacts())}</p> : null}
              {!granted ? (
                <Button className="self-start" disabled={flow.requesting !== null} onClick={() => void flow.checker.request(c.id)}>
                  {c.action}
                </Button>
              ) : null}
            </section>
          );
        })}
      </div>
      <footer className="onboarding-footer">
        {props.fromSettings ? (
          <Button onClick={props.onBack}>
            Close
          </Button>
        ) : (
          <p className="mr-auto">Microphone and shortcut access are required.</p>
        )}
        <Button disabled={flow.requesting !== null} onClick={() => void flow.checker.check()}>
          Refresh status
        </Button>
        <Button variant="primary" disabled={!ready || continuing} onClick={() => void proceed()}>
          Continue
        </Button>
      </footer>
    </>
  );
}
