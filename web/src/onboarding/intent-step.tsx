// The intent question: what the user will dictate most and with whom. The answer sets defaults on
// the account; a failed default is only logged, the answer itself is kept.

import { useConvex } from "convex/react";
import { useState } from "react";
import { intentSelected } from "../analytics/contract";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";
import { useIntentStore, type Intent, type TeamMode } from "../stores/simple";
import { Button } from "../ui/button";

export const kIntents: ReadonlyArray<{ id: Intent; title: string; description: string }> = [
  { id: "messages", title: "Messages", description: "Slack, email, and chat replies." },
  { id: "documents", title: "Documents", description: "Notes, docs, and long-form writing." },
  { id: "technical", title: "Technical notes", description: "Code, tickets, and technical terms." },
  { id: "meetings", title: "Meetings", description: "Calls you record and summarise." },
];

const kTeamModes: ReadonlyArray<{ id: Exclude<TeamMode, "unknown">; label: string }> = [
  { id: "solo", label: "Just me" },
  { id: "team", label: "With a team" },
];

const updateProfile = hostedFunction<"mutation">("users:updateProfile");
const updateTranscriptionSettings = hostedFunction<"mutation">("users:updateTranscriptionSettings");

export function IntentStep({ onDone }: { onDone(): void }) {
  const convex = useConvex();
  const [intent, setIntent] = useState<Intent | null>(null);
  const [teamMode, setTeamMode] = useState<TeamMode>("unknown");

  const answer = () => {
    if (!intent) return;
    useIntentStore.getState().answerIntent({ intent, teamMode });
    intentSelected(intent, teamMode);
    if (intent === "technical")
      void convex.mutation(updateProfile, { profileType: "developer" }).catch((e: unknown) => logger.error("onboarding", "Failed to apply the intent profile", e));
    if (intent === "documents")
      void convex
        .mutation(updateTranscriptionSettings, { readabilityMode: true })
        .catch((e: unknown) => logger.error("onboarding", "Failed to apply intent readability", e));
    onDone();
  };

  return (
    <>
      <div className="onboarding-grid" data-columns={2} role="radiogroup" aria-label="What will you dictate most?">
        {kIntents.map((i) => (
          <button key={i.id} type="button" role="radio" aria-checked={intent === i.id} className="onboarding-card" onClick={() => setIntent(i.id)}>
            <span className="row-title">{i.title}</span>
            <span className="row-description">{i.description}</span>
          </button>
        ))}
      </div>
      <div role="radiogroup" aria-label="Who are you using Zarn with?" className="onboarding-choices">
        <p>Who are you using Zarn with?</p>
        {kTeamModes.map((m) => (
          <button key={m.id} type="button" role="radio" className="onboarding-choice" aria-checked={teamMode === m.id} onClick={() => setTeamMode(m.id)}>
            {m.label}
          </button>
        ))}
      </div>
      <footer className="onboarding-footer">
        <Button
          onClick={() => {
            useIntentStore.getState().skipIntent();
            onDone();
          }}
        >
          Skip
        </Button>
        <Button variant="primary" disabled={!intent} onClick={answer}>
          Continue
        </Button>
      </footer>
    </>
  );
}
