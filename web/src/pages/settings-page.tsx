// The Settings page (`SettingsPage`): the profile, then one open panel at a time of dictation,
// output, behaviour, display, AI-assistant and system settings, then sign-out.

import { useAuthActions } from "@convex-dev/auth/react";
import { useConvex } from "convex/react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { setupItem } from "../analytics/contract";
import { PageContainer } from "../ui/page-container";
import { paths } from "../ui/paths";
import { kOutputStyles, kSettingLabels } from "../ui/settings-labels";
import { toasts } from "../ui/toasts";
import { logger } from "../bootstrap/logger";
import { listenSafely, invokePlugin } from "../client";
import { pluginCommands } from "../client/plugin-commands";
import { AssistantRows } from "../dock/assistant-dialog";
import { hostedFunction } from "../hosted/hooks";
import { platformFacts } from "../platform/facts";
import { MicrophoneList, MicrophoneTest, ShortcutRecorder } from "../recording/shortcut-recorder";
import { signOutFlags, useAuthStore, type ProfileType, type UserRecord } from "../stores/account";
import { useModalStore } from "../stores/modal";
import { kEnglishAccents, personaFromUser, useSettingsStore, type NewMicrophoneBehavior } from "../stores/settings";
import { useDebugStore } from "../stores/simple";
import { Button } from "../ui/button";
import { Card } from "../ui/card";
import { ChoiceCard, ChoiceCards } from "../ui/choice-card";
import { DisclosureCard } from "../ui/disclosure-card";
import { TextField } from "../ui/field";
import { Notice } from "../ui/notice";
import { Select } from "../ui/select";
import { SettingsRow } from "../ui/settings-row";
import { Switch } from "../ui/switch";
import { FlagSelect } from "./settings/flag-select";
import { acceptsRateInput, committedRate, shownRate } from "./settings/inputs";
import { patchCachedUser, refreshCachedUser, restoreCachedUser, useCurrentUser } from "../auth/current-user";
import { ProfileCard, UpdateProfileDialog } from "./settings/profile";
import { useLanguageOptions } from "../stores/languages";
import { kWindowUpdateDeps, makeUpdateCheck, UpdateChannelSelector } from "./settings/updates";

const updateProfile = hostedFunction<"mutation">("users:updateProfile");
const updateTranscriptionSettings = hostedFunction<"mutation">("users:updateTranscriptionSettings");

const kLockNotice = "Recording controls are locked until the current recording finishes.";
type StyleFlag = "lowercaseMode" | "readabilityMode" | "rambleMode" | "spokenPunctuationMode";
const kStyleFlags: StyleFlag[] = ["lowercaseMode", "readabilityMode", "rambleMode", "spokenPunctuationMode"];

/** Whether dictation records or transcribes now: the main window's saved state, then its broadcasts. */
function useRecordingLocked(): boolean {
  const [phase, setPhase] = useState<string>(() => window.__zarnRecordingState?.phase ?? "IDLE");
  useEffect(
    () =>
      listenSafely("recording-state-update", ({ payload }) => {
        if (typeof payload?.phase === "string") setPhase(payload.phase);
      }),
    [],
  );
  return phase === "RECORDING" || phase === "TRANSCRIBING";
}

function Panel({ id, title, description, open, onToggle, children }: { id: string; title: string; description?: string; open: boolean; onToggle(id: string): void; children: ReactNode }) {
  return (
    <DisclosureCard title={title} description={description} open={open} onOpenChange={() => onToggle(id)} bodyId={`panel-${id}`}>
      {children}
    </DisclosureCard>
  );
}

function Row({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  return <SettingsRow title={title} description={description} control={children} />;
}

/** A line above a section's rows: the recording lock, the saving notice. */
function SectionNotice({ children }: { children: ReactNode }) {
  return (
    <div className="px-5 pt-4 pb-1">
      <Notice tone="warning">{children}</Notice>
    </div>
  );
}

function Toggle({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(v: boolean): void }) {
  return <Switch aria-label={label} checked={checked} disabled={disabled} onCheckedChange={onChange} />;
}

const kNewMicrophoneOptions = [
  { value: "ask", label: "Ask me" },
  { value: "keep", label: "Keep current microphone" },
  { value: "switch", label: "Switch to it" },
];

const kFloatingBarOptions = [
  { value: "compact", label: "Compact" },
  { value: "wide", label: "Wide" },
];

const kAccentOptions = kEnglishAccents.map((a) => ({
  value: a.id,
  label: a.label,
  flagCode: a.flagCode,
}));

// Keyed by the stored rate, so a rate stored elsewhere shows at once.
function HourlyRate() {
  const rate = useSettingsStore((s) => s.hourlyRate);
  return <HourlyRateField key={rate} rate={rate} />;
}

function HourlyRateField({ rate }: { rate: number }) {
  const [text, setText] = useState(() => shownRate(rate));
  const commit = () => {
    const next = committedRate(text, rate);
    useSettingsStore.getState().setHourlyRate(next);
    setText(shownRate(next));
  };
  return (
    <Row title="Hourly rate" description="Used to estimate the value of the time Zarn saves you.">
      <span className="flex items-center gap-2 text-body text-fg-muted">
        <span aria-hidden>$</span>
        <TextField
          label="Hourly rate"
          hideLabel
          fieldClassName="w-24 text-right"
          inputMode="decimal"
          placeholder="50"
          value={text}
          onChange={(e) => acceptsRateInput(e.target.value) && setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => e.key === "Enter" && commit()}
        />
        <span aria-hidden>/hour</span>
      </span>
    </Row>
  );
}

function DictationPanel({ locked }: { locked: boolean }) {
  const s = useSettingsStore();
  const languages = useLanguageOptions();
  return (
    <>
      {locked ? <SectionNotice>{kLockNotice}</SectionNotice> : null}
      <SettingsRow {...kSettingLabels.microphone} control={<MicrophoneList />}>
        <MicrophoneTest deviceId={s.selectedAudioDeviceId} />
      </SettingsRow>
      <Row {...kSettingLabels.newMicrophone}>
        <Select
          aria-label="New microphone"
          value={s.newMicrophoneBehavior}
          disabled={locked}
          onValueChange={(v) => s.setNewMicrophoneBehavior(v as NewMicrophoneBehavior)}
          options={kNewMicrophoneOptions}
          className="w-56"
        />
      </Row>
      <Row {...kSettingLabels.shortcut}>
        <ShortcutRecorder disabled={locked} onSaveFailed={() => toasts.error("Failed to update shortcut")} />
      </Row>
      <Row {...kSettingLabels.soundCues}>
        <Toggle label="Sound cues" checked={s.soundCuesEnabled} disabled={locked} onChange={s.setSoundCuesEnabled} />
      </Row>
      <Row {...kSettingLabels.language}>
        <FlagSelect
          label="Language"
          value={s.language}
          disabled={locked}
          onChange={s.setLanguage}
          options={languages.map((l) => ({
            value: l.code,
            label: l.name,
            flagCode: l.flagCode,
          }))}
        />
      </Row>
      {s.language === "en" ? (
        <Row {...kSettingLabels.englishAccent}>
          <FlagSelect label="English accent" value={s.englishAccent} disabled={locked} onChange={s.setEnglishAccent} options={kAccentOptions} />
        </Row>
      ) : null}
    </>
  );
}

function OutputPanel({ locked }: { locked: boolean }) {
  const convex = useConvex();
  const { user, loading } = useCurrentUser();
  const [savingStyle, setSavingStyle] = useState(false);
  const [savingFlag, setSavingFlag] = useState(false);
  const current: ProfileType = user?.profileType ?? "default";

  const chooseStyle = async (id: ProfileType) => {
    const profileType = id === "default" ? null : id;
    const before = patchCachedUser({ profileType });
    const storedBefore = useAuthStore.getState().user?.profileType ?? null;
    useAuthStore.getState().setUser({ profileType });
    setSavingStyle(true);
    try {
      await convex.mutation(updateProfile, { profileType });
      setupItem("persona_changed");
      void refreshCachedUser();
    } catch (e) {
      logger.error("settings", "[settings] Failed to update output style:", e);
      restoreCachedUser(before);
      useAuthStore.getState().setUser({ profileType: storedBefore });
      toasts.error("Failed to update your output style. Please try again.");
    } finally {
      setSavingStyle(false);
    }
  };

  const setFlag = async (flag: StyleFlag, value: boolean) => {
    if (!user) return;
    const before = patchCachedUser({ [flag]: value });
    const personaBefore = useSettingsStore.getState().transcriptionPersonaSettings;
    useSettingsStore.getState().setTranscriptionPersonaSettings(personaFromUser({ ...user, [flag]: value }));
    setSavingFlag(true);
    try {
      await convex.mutation(updateTranscriptionSettings, { [flag]: value });
      void refreshCachedUser();
    } catch (e) {
      logger.error("settings", "[settings] Failed to update transcription settings:", e);
      restoreCachedUser(before);
      useSettingsStore.getState().setTranscriptionPersonaSettings(personaBefore);
      toasts.error("Failed to update settings. Please try again.");
    } finally {
      setSavingFlag(false);
    }
  };

  return (
    <>
      {locked ? <SectionNotice>Finish the current recording before changing transcription style.</SectionNotice> : null}
      <div className="flex flex-col gap-3 px-5 py-4">
        <ChoiceCards label="Output style">
          {kOutputStyles.map((style) => (
            <ChoiceCard
              key={style.id}
              title={style.title}
              description={style.description}
              checked={current === style.id}
              disabled={locked || savingStyle}
              onSelect={() => void chooseStyle(style.id)}
            />
          ))}
        </ChoiceCards>
        {savingStyle || savingFlag ? <Notice>Saving changes…</Notice> : null}
      </div>
      {kStyleFlags.map((flag) => (
        <Row key={flag} {...kSettingLabels[flag]}>
          <Toggle
            label={kSettingLabels[flag].title}
            checked={(user as (UserRecord & Record<StyleFlag, boolean>) | null)?.[flag] === true}
            disabled={loading || !user || savingFlag || locked}
            onChange={(v) => void setFlag(flag, v)}
          />
        </Row>
      ))}
    </>
  );
}

function BehaviorPanel({ locked }: { locked: boolean }) {
  const s = useSettingsStore();
  const edit = kSettingLabels.editMode;
  return (
    <>
      {locked ? <SectionNotice>{kLockNotice}</SectionNotice> : null}
      <Row {...kSettingLabels.autoPaste}>
        <Toggle label={kSettingLabels.autoPaste.title} checked={s.autoPaste} disabled={locked} onChange={s.setAutoPaste} />
      </Row>
      <Row {...kSettingLabels.enterMode}>
        <Toggle label={kSettingLabels.enterMode.title} checked={s.enterMode} disabled={locked || !s.autoPaste} onChange={s.setEnterMode} />
      </Row>
      <Row title={edit.title} description={s.captureContext ? edit.description : `${edit.description} Turn on Screen Context to use edit mode. It reads your selection.`}>
        <Toggle label={edit.title} checked={s.editMode} disabled={locked || !s.captureContext} onChange={s.setEditMode} />
      </Row>
      <Row {...kSettingLabels.captureContext}>
        <Toggle label={kSettingLabels.captureContext.title} checked={s.captureContext} disabled={locked} onChange={(v) => void s.setCaptureContext(v)} />
      </Row>
      <Row {...kSettingLabels.privateMode}>
        <Toggle label={kSettingLabels.privateMode.title} checked={s.privateMode} disabled={locked} onChange={s.setPrivateMode} />
      </Row>
      <Row {...kSettingLabels.meetingHelper}>
        <Toggle label={kSettingLabels.meetingHelper.title} checked={s.showMeetingDetectionPrompt} onChange={s.setShowMeetingDetectionPrompt} />
      </Row>
    </>
  );
}

// A committed setter's failure shows its text; the store has already put the old value back.
const committed = (call: Promise<void>, text: string) => void call.catch(() => toasts.error(text));

function DisplayPanel() {
  const s = useSettingsStore();
  return (
    <>
      <Row title="Floating bar">
        <Select
          aria-label="Floating bar"
          value={s.floatingBarStyle}
          onValueChange={(v) => committed(s.setFloatingBarStyle(v as typeof s.floatingBarStyle), "Failed to update floating bar style")}
          options={kFloatingBarOptions}
        />
      </Row>
      {platformFacts().caretDotAvailable ? (
        <Row {...kSettingLabels.caretDot}>
          <Toggle label={kSettingLabels.caretDot.title} checked={s.caretDotEnabled} onChange={(v) => committed(s.setCaretDotEnabled(v), "Failed to update caret dot setting")} />
        </Row>
      ) : null}
      <Row {...kSettingLabels.followDisplays}>
        <Toggle label={kSettingLabels.followDisplays.title} checked={s.followDisplays} onChange={(v) => void s.setFollowDisplays(v).catch(() => undefined)} />
      </Row>
    </>
  );
}

function SystemPanel() {
  const s = useSettingsStore();
  const debug = useDebugStore((d) => d.isDebugEnabled);
  const navigate = useNavigate();
  const [version, setVersion] = useState<string | null | undefined>(undefined);
  const check = useMemo(() => makeUpdateCheck(kWindowUpdateDeps), []);
  useEffect(() => {
    invokePlugin<string>(pluginCommands.appVersion)
      .then((v) => setVersion(typeof v === "string" ? v : null))
      .catch(() => setVersion(null));
  }, []);
  return (
    <>
      <Row {...kSettingLabels.startAtLogin}>
        <Toggle label={kSettingLabels.startAtLogin.title} checked={s.startAtLogin} onChange={(v) => committed(s.setStartAtLogin(v), "Failed to update start at login setting")} />
      </Row>
      <Row title="Current version" description={version === undefined ? undefined : version === null ? "The installed version could not be read" : `Version ${version} is installed`}>
        <Button onClick={() => void check()}>Check for updates</Button>
      </Row>
      {debug ? (
        <Row {...kSettingLabels.updateChannel}>
          <UpdateChannelSelector />
        </Row>
      ) : null}
      <Row {...kSettingLabels.replayOnboarding}>
        <Button onClick={() => navigate(`${paths.onboarding}?from=settings`)}>Review setup</Button>
      </Row>
    </>
  );
}

function LogOutCard() {
  const { signOut } = useAuthActions();
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const logOut = async () => {
    setBusy(true);
    signOutFlags.requestSignOut();
    try {
      await signOut();
      await useAuthStore.getState().logout();
      navigate("/sign-in", { replace: true });
    } catch (e) {
      logger.error("settings", "[settings] Logout failed", e);
      toasts.error("Failed to log out. Please try again.");
    } finally {
      signOutFlags.requestSignOut(false);
      setBusy(false);
    }
  };
  return (
    <Card flush>
      <Row title="Log out" description="Log out of this device">
        <Button busy={busy} onClick={() => void logOut()}>
          Log out
        </Button>
      </Row>
    </Card>
  );
}

export function SettingsPage() {
  const locked = useRecordingLocked();
  const [open, setOpen] = useState<string | null>(null);
  const toggle = (id: string) => setOpen((o) => (o === id ? null : id));
  const profileOpen = useModalStore((s) => s.openModals.includes("UPDATE_PROFILE"));
  useEffect(() => {
    const store = useSettingsStore.getState();
    void store.fetchStartAtLogin();
    void store.fetchFloatingBarStyle();
    void store.fetchCaretDotEnabled();
    void store.fetchRecordingShortcut();
  }, []);
  const panel = (id: string, title: string, description: string | undefined, body: ReactNode) => (
    <Panel id={id} title={title} description={description} open={open === id} onToggle={toggle}>
      {body}
    </Panel>
  );
  return (
    <PageContainer title="Settings" description="Customize your Zarn experience.">
      <div className="flex flex-col gap-3">
        <ProfileCard />
        {panel("rate", "Time saved", undefined, <HourlyRate />)}
        {panel("dictation", "Dictation", "Microphone, shortcut, language, and model", <DictationPanel locked={locked} />)}
        {panel("output", "Output", "Style and formatting of your transcribed text", <OutputPanel locked={locked} />)}
        {panel("behavior", "Behavior", "What happens when you dictate", <BehaviorPanel locked={locked} />)}
        {panel("display", "Display", "Indicators and window placement", <DisplayPanel />)}
        {panel(
          "assistants",
          "AI assistants",
          undefined,
          <div className="px-5 py-3">
            <AssistantRows />
          </div>,
        )}
        {panel("system", "System", "Startup, updates, and setup", <SystemPanel />)}
        <LogOutCard />
      </div>
      {profileOpen ? <UpdateProfileDialog /> : null}
    </PageContainer>
  );
}

export const Component = () => <SettingsPage />;
