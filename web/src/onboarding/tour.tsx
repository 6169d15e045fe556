// The tour's cards: each feature with its main switch, bound to the same stores and hosted calls
// as the settings page, so a change here is the setting itself.

import { useConvex } from "convex/react";
import { useState, type ReactNode } from "react";
import { setupItem } from "../analytics/contract";
import { kOutputStyles, kSettingLabels } from "../ui/settings-labels";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { copyText, webAppBase } from "../notes/sharing/links";
import { hostedFunction } from "../hosted/hooks";
import { useLanguageOptions } from "../stores/languages";
import { patchCachedUser, refreshCachedUser, restoreCachedUser, useCurrentUser } from "../auth/current-user";
import { platformFacts } from "../platform/facts";
import type { ProfileType } from "../stores/account";
import { kEnglishAccents, personaFromUser, useSettingsStore } from "../stores/settings";
import { useDictationPhase } from "./phase";
import { tourColumns, type StepKey } from "./steps";
import { Button } from "../ui/button";
import { Switch as ShelfSwitch } from "../ui/switch";

const updateProfile = hostedFunction<"mutation">("users:updateProfile");
const updateTranscriptionSettings = hostedFunction<"mutation">("users:updateTranscriptionSettings");

/** The AI-assistant endpoint of the web app. */
export const mcpEndpoint = () => `${webAppBase()}/mcp`;

function Card({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <section className="onboarding-card" aria-label={title}>
      <h2>{title}</h2>
      <p>{description}</p>
      {children}
    </section>
  );
}

function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(v: boolean): void }) {
  return <ShelfSwitch aria-label={label} checked={checked} disabled={disabled} onCheckedChange={onChange} />;
}

function Grid({ children }: { children: ReactNode[] }) {
  const cards = children.filter(Boolean);
  return (
    <div className="onboarding-grid" data-columns={tourColumns(cards.length)}>
      {cards}
    </div>
  );
}

function useBusy(): boolean {
  const phase = useDictationPhase();
  return phase !== "IDLE";
}

function DictateCards() {
  const s = useSettingsStore();
  return (
    <Grid>
      <Card title="Auto paste" description="Finished dictation pastes straight into the field you're typing in.">
        <Switch label="Auto paste" checked={s.autoPaste} onChange={s.setAutoPaste} />
      </Card>
      <Card title="Enter mode" description="Zarn presses Return after every paste, so chat messages send hands-free.">
        <Switch label="Enter mode" checked={s.enterMode} disabled={!s.autoPaste} onChange={s.setEnterMode} />
      </Card>
      {platformFacts().caretDotAvailable ? (
        <Card title="Dot at text cursor" description="A subtle glowing dot follows your text cursor and shows when Zarn is listening.">
          <Switch
            label="Dot at text cursor"
            checked={s.caretDotEnabled}
            onChange={(v) => void s.setCaretDotEnabled(v).catch(() => toasts.error("Failed to update caret dot setting"))}
          />
        </Card>
      ) : null}
    </Grid>
  );
}

function OutputCards() {
  const convex = useConvex();
  const busy = useBusy();
  const s = useSettingsStore();
  const languages = useLanguageOptions();
  const { user } = useCurrentUser();
  const [saving, setSaving] = useState(false);
  const style: ProfileType = user?.profileType ?? "default";

  // Shown at once, put back when the hosted call fails.
  const save = async (fields: Record<string, unknown>, failure: string, after?: () => void) => {
    const before = patchCachedUser(fields);
    const persona = useSettingsStore.getState().transcriptionPersonaSettings;
    if (user && "readabilityMode" in fields) useSettingsStore.getState().setTranscriptionPersonaSettings(personaFromUser({ ...user, ...fields }));
    setSaving(true);
    try {
      await convex.mutation("profileType" in fields ? updateProfile : updateTranscriptionSettings, fields);
      after?.();
      void refreshCachedUser();
    } catch (e) {
      logger.error("onboarding", `[onboarding] ${failure}`, e);
      restoreCachedUser(before);
      useSettingsStore.getState().setTranscriptionPersonaSettings(persona);
      toasts.error(failure);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Grid>
      <Card title="Languages & accents" description="Dictate in your language. Pick your English accent for better accuracy.">
        <select aria-label="Language" value={s.language} disabled={busy} onChange={(e) => s.setLanguage(e.target.value)}>
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
        {s.language === "en" ? (
          <select aria-label="English accent" value={s.englishAccent} disabled={busy} onChange={(e) => s.setEnglishAccent(e.target.value)}>
            {kEnglishAccents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.label}
              </option>
            ))}
          </select>
        ) : null}
      </Card>
      <Card title="Output style" description="Tune the vocabulary to your work: Developer, Designer, Marketing, or Finance.">
        <div role="radiogroup" aria-label="Output style" className="onboarding-choices">
          {kOutputStyles.map((o) => (
            <button
              key={o.id}
              type="button"
              role="radio"
              className="onboarding-choice"
              aria-checked={style === o.id}
              disabled={saving || busy}
              onClick={() => void save({ profileType: o.id === "default" ? null : o.id }, "Failed to update your output style. Please try again.", () => setupItem("persona_changed"))}
            >
              {o.title}
            </button>
          ))}
        </div>
      </Card>
      <Card title={kSettingLabels.readabilityMode.title} description={kSettingLabels.readabilityMode.description}>
        <Switch
          label={kSettingLabels.readabilityMode.title}
          checked={user?.readabilityMode === true}
          disabled={!user || saving || busy}
          onChange={(v) => void save({ readabilityMode: v }, "Failed to update settings. Please try again.")}
        />
      </Card>
      <Card title="Private mode" description="Transcribe without saving anything to history.">
        <Switch label="Private mode" checked={s.privateMode} disabled={busy} onChange={s.setPrivateMode} />
      </Card>
    </Grid>
  );
}

function BeyondCards() {
  const busy = useBusy();
  const s = useSettingsStore();
  return (
    <Grid>
      <Card title="Edit mode" description="Select text, press your shortcut, and say what to change.">
        <Switch label="Edit mode" checked={s.editMode} disabled={!s.captureContext || busy} onChange={s.setEditMode} />
      </Card>
      <Card title="Meetings" description="Zarn detects your calls and offers to take speaker-labeled notes and summaries.">
        <Switch label="Meetings" checked={s.showMeetingDetectionPrompt} onChange={s.setShowMeetingDetectionPrompt} />
      </Card>
    </Grid>
  );
}

function NotesCards() {
  const copy = async () => {
    if (await copyText(mcpEndpoint())) toasts.success("Copied");
    else toasts.error("Could not copy");
  };
  return (
    <Grid>
      <Card title="Search notes" description="Find any word across your notes, meeting transcripts, and summaries." />
      <Card title="Share notes" description="Send a note to your team or publish it with a public link." />
      <Card title="AI assistants" description="Let Claude, ChatGPT, or Cursor read your notes and transcripts.">
        <Button onClick={() => void copy()}>
          Copy URL
        </Button>
      </Card>
    </Grid>
  );
}

export function TourCards({ step }: { step: StepKey }) {
  switch (step) {
    case "tourDictate":
      return <DictateCards />;
    case "tourOutput":
      return <OutputCards />;
    case "tourBeyond":
      return <BeyondCards />;
    case "tourNotes":
      return <NotesCards />;
    default:
      return null;
  }
}
