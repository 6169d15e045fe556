// The onboarding page: the intent question, the permissions and the shortcut test, then the tour.
// From settings it replays the setup; from the dock ("tour=1") it shows the tour only and leaves
// dictation alone.

import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { onboardingStarted, stepCompleted } from "../analytics/contract";
import { paths } from "../ui/paths";
import { logger } from "../bootstrap/logger";
import { OnboardingBlocker } from "../onboarding/blocker";
import { DictationTest, sendShortcut } from "../onboarding/dictation-test";
import { IntentStep } from "../onboarding/intent-step";
import { usePermissionFlow } from "../onboarding/permissions";
import { PermissionsStep } from "../onboarding/permissions-step";
import { listenForPhase, sharedPhase } from "../onboarding/phase";
import { kSteps, permissionsTitle, stepList, visitOf, type StepKey, type Visit } from "../onboarding/steps";
import { SuccessStep } from "../onboarding/success";
import { TourCards } from "../onboarding/tour";
import "../onboarding/onboarding.css";
import { recordingBlockerStore } from "../recording/manager";
import { useAuthStore, useWorkspaceStore } from "../stores/account";
import { useIntentStore, usePermissionsStore } from "../stores/simple";
import { TitleBar } from "../update/title-bar";
import { Button } from "../ui/button";

const kFreeSteps: ReadonlySet<StepKey> = new Set(["dictationTest", "success"]);

/** Outside the tour, dictation is blocked on every step but the shortcut test and the last. */
function useRecordingBlock(visit: Visit, step: StepKey): void {
  const blocker = useRef<OnboardingBlocker | null>(null);
  useEffect(() => {
    if (visit.tour) return;
    const b = new OnboardingBlocker({
      phase: sharedPhase,
      stopTake: () => void sendShortcut(false).catch((e: unknown) => logger.warn("onboarding", "[onboarding] Failed to stop the recording", e)),
      addBlocker: (name) => recordingBlockerStore.getState().addBlocker(name),
      removeBlocker: (name) => recordingBlockerStore.getState().removeBlocker(name),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
    });
    blocker.current = b;
    const stop = listenForPhase((phase) => b.announced(phase));
    return () => {
      stop();
      b.dispose();
      blocker.current = null;
    };
  }, [visit.tour]);
  useEffect(() => blocker.current?.setWanted(!kFreeSteps.has(step)), [step, visit.tour]);
}

function StepDots({ steps, index }: { steps: StepKey[]; index: number }) {
  return (
    <ol className="onboarding-dots" aria-label="Steps">
      {steps.map((s, i) => (
        <li key={s} aria-current={i === index ? "step" : undefined} data-filled={i <= index} title={kSteps[s].name} />
      ))}
    </ol>
  );
}

export function OnboardingPage() {
  const navigate = useNavigate();
  const { search } = useLocation();
  // The list is fixed when the page opens: answering the intent must not remove its own step.
  const [visit] = useState(() =>
    visitOf(new URLSearchParams(search), {
      intentSettled: useIntentStore.getState().answeredAt !== null,
      onboarded: usePermissionsStore.getState().hasCompletedOnboarding,
    }),
  );
  const steps = useMemo(() => stepList(visit), [visit]);
  const [index, setIndex] = useState(0);
  const [direction, setDirection] = useState<"forward" | "back">("forward");
  const step = steps[index];
  const flow = usePermissionFlow(step === "permissions");
  const intent = useIntentStore((s) => s.intent);
  const name = useAuthStore((s) => s.user?.name);

  useEffect(() => {
    if (visit.tour || visit.fromSettings) onboardingStarted("reopened");
  }, [visit]);
  useRecordingBlock(visit, step);

  const home = () => {
    const workspace = useWorkspaceStore.getState().currentWorkspace;
    navigate(workspace ? paths.page(workspace.id, "home") : "/", { replace: true });
  };
  // Back from the first step: to the page that opened the replay or the tour, else home.
  const leave = () => (visit.tour || visit.fromSettings ? void navigate(-1) : home());
  const back = () => {
    if (index === 0) return leave();
    setDirection("back");
    setIndex(index - 1);
  };
  const next = () => {
    if (step === "tourNotes") stepCompleted("tour_completed");
    if (step === "success") {
      if (visit.tour) return void navigate(-1);
      stepCompleted("get_started");
      usePermissionsStore.getState().setOnboardingCompleted(true);
      return home();
    }
    setDirection("forward");
    setIndex((i) => Math.min(i + 1, steps.length - 1));
  };

  const texts = kSteps[step];
  const last = index === steps.length - 1;
  return (
    <div className="screen onboarding">
      <TitleBar />
      <StepDots steps={steps} index={index} />
      <div key={step} className="onboarding-step" data-direction={direction}>
        <h1>{step === "permissions" ? permissionsTitle(name) : texts.title}</h1>
        <p>{texts.description}</p>
        {step === "intent" ? <IntentStep onDone={next} /> : null}
        {step === "permissions" ? <PermissionsStep flow={flow} intent={intent} fromSettings={visit.fromSettings} onBack={leave} onDone={next} /> : null}
        {step === "dictationTest" ? <DictationTest onPassed={next} onSkip={next} /> : null}
        {step.startsWith("tour") ? <TourCards step={step} /> : null}
        {step === "success" ? <SuccessStep /> : null}
        {step !== "intent" && step !== "permissions" ? (
          <footer className="onboarding-footer">
            <Button onClick={back}>
              Back
            </Button>
            {step !== "dictationTest" ? (
              <Button variant="primary" onClick={next}>
                {last ? (visit.tour ? "Done" : "Get started") : "Continue"}
              </Button>
            ) : null}
          </footer>
        ) : null}
      </div>
    </div>
  );
}

export const Component = () => <OnboardingPage />;
