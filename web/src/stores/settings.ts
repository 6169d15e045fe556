// The user settings of every window: plain setters kept in the front end, setters committed to
// the back end with rollback, readers from the back end, the capture-context sync and the
// microphone fallback.

import { create } from "zustand";
import { persist } from "zustand/middleware";
import { nativeCommands } from "../bindings/commands.generated";
import type { AudioDevice, FloatingBarStyle, ShortcutConfig } from "../bindings/types.generated";
import type { CommandResult } from "../client/invoke";
import { logger } from "../bootstrap/logger";
import { track } from "../bootstrap/analytics";
import { isPlainObject, persistedEntry } from "./persisted";

export type PunctuationStyle = "light" | "full";
export type NewMicrophoneBehavior = "ask" | "switch" | "keep";

export interface TranscriptionPersonaSettings {
  postProcess: boolean;
  punctuationStyle: PunctuationStyle;
  rambleMode: boolean;
  removeFillerWords: boolean;
  soundCuesEnabled: boolean;
  useCapitalization: boolean;
  useParagraphs: boolean;
  usePunctuation: boolean;
  useSpokenPunctuation: boolean;
}

export interface LanguageOption {
  code: string;
  name: string;
  flagCode: string;
}

export const kEnglishAccents = [
  { id: "auto", label: "Automatic", flagCode: null },
  { id: "american", label: "American", flagCode: "US" },
  { id: "british", label: "British", flagCode: "GB-UKM" },
  { id: "irish", label: "Irish", flagCode: "IE" },
  { id: "australian", label: "Australian", flagCode: "AU" },
  { id: "new-zealand", label: "New Zealand", flagCode: "NZ" },
  { id: "indian", label: "Indian", flagCode: "IN" },
  { id: "canadian", label: "Canadian", flagCode: "CA" },
  { id: "south-african", label: "South African", flagCode: "ZA" },
] as const;

export const kDefaultPersonaSettings: TranscriptionPersonaSettings = {
  postProcess: true,
  punctuationStyle: "full",
  rambleMode: false,
  removeFillerWords: true,
  soundCuesEnabled: true,
  useCapitalization: true,
  useParagraphs: false,
  usePunctuation: true,
  useSpokenPunctuation: false,
};

export interface SettingsFields {
  autoPaste: boolean;
  captureContext: boolean;
  editMode: boolean;
  enterMode: boolean;
  privateMode: boolean;
  caretDotEnabled: boolean;
  floatingBarStyle: FloatingBarStyle;
  followDisplays: boolean;
  showFloatingBar: boolean;
  showMeetingDetectionPrompt: boolean;
  soundCuesEnabled: boolean;
  startAtLogin: boolean;
  language: string;
  availableLanguages: LanguageOption[];
  englishAccent: string;
  newMicrophoneBehavior: NewMicrophoneBehavior;
  hourlyRate: number;
  recordingShortcut: ShortcutConfig;
  selectedAudioDeviceId: string | null;
  audioDevices: AudioDevice[];
  isLoadingDevices: boolean;
  transcriptionPersonaSettings: TranscriptionPersonaSettings;
}

export function defaultSettings(): SettingsFields {
  return {
    autoPaste: true,
    captureContext: true,
    editMode: false,
    enterMode: false,
    privateMode: false,
    caretDotEnabled: false,
    floatingBarStyle: "compact",
    followDisplays: false,
    showFloatingBar: true,
    showMeetingDetectionPrompt: true,
    soundCuesEnabled: true,
    startAtLogin: false,
    language: "en",
    availableLanguages: [],
    englishAccent: "auto",
    newMicrophoneBehavior: "ask",
    hourlyRate: 0,
    recordingShortcut: { modifiers: ["control", "option"] },
    selectedAudioDeviceId: null,
    audioDevices: [],
    isLoadingDevices: false,
    transcriptionPersonaSettings: { ...kDefaultPersonaSettings },
  };
}

// Read from the back end (or the sound server) at every start, so never written.
type PersistedSettings = Omit<SettingsFields, "startAtLogin" | "audioDevices" | "isLoadingDevices">;

function readBackPersona(stored: unknown): TranscriptionPersonaSettings {
  if (!isPlainObject(stored)) return { ...kDefaultPersonaSettings };
  const useParagraphs = typeof stored.useParagraphs === "boolean" ? stored.useParagraphs : false;
  const style = stored.punctuationStyle === "light" || stored.punctuationStyle === "full" ? stored.punctuationStyle : useParagraphs ? "full" : "light";
  const merged = { ...kDefaultPersonaSettings, ...stored, punctuationStyle: style } as Record<string, unknown>;
  const flags = Object.keys(kDefaultPersonaSettings).filter((k) => k !== "punctuationStyle");
  if (!flags.every((k) => typeof merged[k] === "boolean")) return { ...kDefaultPersonaSettings };
  const persona = Object.fromEntries([...flags, "punctuationStyle"].map((k) => [k, merged[k]])) as unknown as TranscriptionPersonaSettings;
  return { ...persona, postProcess: true };
}

/** The read-back of "zarn-settings": never a blank store, whatever the entry holds. */
export function readBackSettings(stored: unknown, current: SettingsFields = defaultSettings()): SettingsFields {
  if (stored === undefined || stored === null) return current;
  if (!isPlainObject(stored)) {
    logger.warn("settings-store", "[settings-store] Invalid persisted state shape, using defaults");
    return { ...current, ...pickPersisted(defaultSettings()) };
  }
  const { transcriptionMethod: _m, onlineModelId: _o, ...rest } = stored;
  const s = { ...current, ...rest } as Record<string, unknown>;
  const out = s as unknown as SettingsFields;
  if (typeof s.language === "string" && s.language.includes("-")) out.language = s.language.split("-")[0];
  if (!kEnglishAccents.some((a) => a.id === s.englishAccent)) out.englishAccent = "auto";
  if (s.floatingBarStyle !== "compact" && s.floatingBarStyle !== "wide") out.floatingBarStyle = "compact";
  if (!["ask", "switch", "keep"].includes(s.newMicrophoneBehavior as string)) out.newMicrophoneBehavior = "ask";
  if (typeof s.showMeetingDetectionPrompt !== "boolean") out.showMeetingDetectionPrompt = true;
  if (typeof s.hourlyRate !== "number" || !Number.isFinite(s.hourlyRate) || s.hourlyRate < 0) out.hourlyRate = 0;
  out.transcriptionPersonaSettings = readBackPersona("transcriptionPersonaSettings" in stored ? stored.transcriptionPersonaSettings : undefined);
  return out;
}

function pickPersisted(s: SettingsFields): PersistedSettings {
  const { startAtLogin: _a, audioDevices: _d, isLoadingDevices: _l, ...rest } = s;
  return rest;
}

/** Persona settings from the account's four style flags. */
export function personaFromUser(user: {
  lowercaseMode?: boolean;
  readabilityMode?: boolean;
  rambleMode?: boolean;
  spokenPunctuationMode?: boolean;
}): TranscriptionPersonaSettings {
  const lowercase = user.lowercaseMode === true;
  return {
    postProcess: true,
    punctuationStyle: lowercase ? "light" : "full",
    rambleMode: user.rambleMode === true,
    removeFillerWords: true,
    soundCuesEnabled: true,
    useCapitalization: !lowercase,
    useParagraphs: user.readabilityMode === true,
    usePunctuation: true,
    useSpokenPunctuation: user.spokenPunctuationMode === true,
  };
}

/** The fallback microphone for a saved id that no longer exists. */
export function resolveAudioDevice(devices: AudioDevice[], savedId: string | null): { device: AudioDevice | undefined; fallback: boolean } {
  const saved = savedId === null ? undefined : devices.find((d) => d.id === savedId);
  if (saved) return { device: saved, fallback: false };
  const builtIn = devices.find((d) => ["built-in", "internal", "macbook"].some((w) => d.name.toLowerCase().includes(w)));
  const device = builtIn ?? devices.find((d) => d.isDefault) ?? devices[0];
  return { device, fallback: device !== undefined };
}

export const captureContextDelayMs = (failures: number) => Math.min(250 * 2 ** (failures - 1), 1500);

export interface SettingsActions {
  setAutoPaste(v: boolean): void;
  setEditMode(v: boolean): void;
  setEnterMode(v: boolean): void;
  setPrivateMode(v: boolean): void;
  setLanguage(v: string): void;
  setEnglishAccent(v: string): void;
  setNewMicrophoneBehavior(v: NewMicrophoneBehavior): void;
  setHourlyRate(v: number): void;
  setShowFloatingBar(v: boolean): void;
  setShowMeetingDetectionPrompt(v: boolean): void;
  setSoundCuesEnabled(v: boolean): void;
  setAvailableLanguages(v: LanguageOption[]): void;
  setTranscriptionPersonaSettings(v: TranscriptionPersonaSettings): void;
  setFollowDisplays(v: boolean): Promise<void>;
  setCaretDotEnabled(v: boolean): Promise<void>;
  setFloatingBarStyle(v: FloatingBarStyle): Promise<void>;
  setRecordingShortcut(v: ShortcutConfig): Promise<void>;
  setSelectedAudioDevice(id: string): Promise<void>;
  setStartAtLogin(v: boolean): Promise<void>;
  fetchCaretDotEnabled(): Promise<void>;
  fetchFloatingBarStyle(): Promise<void>;
  fetchRecordingShortcut(): Promise<void>;
  fetchStartAtLogin(): Promise<void>;
  fetchAudioDevices(): Promise<void>;
  setCaptureContext(v: boolean): Promise<void>;
  syncCaptureContextToBackend(value?: boolean, attempts?: number): Promise<boolean>;
}

export type SettingsState = SettingsFields & SettingsActions;

const kLog = "settings-store";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => {
      // Remember the old value, store the new one, call the command; an error puts the old back.
      async function commit<K extends keyof SettingsFields>(field: K, value: SettingsFields[K], call: () => Promise<CommandResult<unknown>>, text: string) {
        const old = get()[field];
        set({ [field]: value } as Partial<SettingsState>);
        const result = await call();
        if (result.status === "error") {
          set({ [field]: old } as Partial<SettingsState>);
          logger.error(kLog, `[settings-store] ${text}`, result.error);
          throw new Error(result.error);
        }
      }
      async function read<T>(call: () => Promise<CommandResult<T>>, text: string, store: (v: T) => Partial<SettingsFields>) {
        const result = await call();
        if (result.status === "error") logger.error(kLog, `[settings-store] ${text}`, result.error);
        else set(store(result.data));
      }
      const plain = <K extends keyof SettingsFields>(field: K) => (v: SettingsFields[K]) => set({ [field]: v } as Partial<SettingsState>);
      return {
        ...defaultSettings(),
        setAutoPaste: plain("autoPaste"),
        setEditMode: plain("editMode"),
        setEnterMode: plain("enterMode"),
        setPrivateMode: plain("privateMode"),
        setLanguage: plain("language"),
        setEnglishAccent: plain("englishAccent"),
        setNewMicrophoneBehavior: plain("newMicrophoneBehavior"),
        setHourlyRate: plain("hourlyRate"),
        setShowFloatingBar: plain("showFloatingBar"),
        setShowMeetingDetectionPrompt: plain("showMeetingDetectionPrompt"),
        setSoundCuesEnabled: plain("soundCuesEnabled"),
        setAvailableLanguages: plain("availableLanguages"),
        setTranscriptionPersonaSettings: plain("transcriptionPersonaSettings"),
        setFollowDisplays: (v) => commit("followDisplays", v, () => nativeCommands.setFollowDisplays(v), "Failed to set follow displays:"),
        setCaretDotEnabled: (v) => commit("caretDotEnabled", v, () => nativeCommands.setCaretDotEnabled(v), "Failed to set caret dot:"),
        setFloatingBarStyle: (v) => commit("floatingBarStyle", v, () => nativeCommands.setFloatingBarStyle(v), "Failed to set floating bar style:"),
        setRecordingShortcut: async (v) => {
          await commit("recordingShortcut", v, () => nativeCommands.setRecordingShortcut(v), "Failed to set recording shortcut:");
          const updated = await nativeCommands.updateShortcutConfig();
          if (updated.status === "error") logger.debug(kLog, "[settings-store] Failed to update shortcut config:", updated.error);
          track({ event: "hotkey_customized", properties: { hotkey: v.key ?? null } });
        },
        setSelectedAudioDevice: (id) => commit("selectedAudioDeviceId", id, () => nativeCommands.setAudioDevice(id), "Failed to set audio device:"),
        setStartAtLogin: (v) => commit("startAtLogin", v, () => nativeCommands.setStartAtLogin(v), "Failed to set start at login:"),
        fetchCaretDotEnabled: () => read(() => nativeCommands.getCaretDotEnabled(), "Failed to fetch caret dot setting:", (v) => ({ caretDotEnabled: v })),
        fetchFloatingBarStyle: () =>
          read(() => nativeCommands.getFloatingBarStyle(), "Failed to fetch floating bar style:", (v) => ({ floatingBarStyle: v })),
        fetchRecordingShortcut: () =>
          read(() => nativeCommands.getRecordingShortcut(), "Failed to fetch recording shortcut:", (v) => ({
            recordingShortcut: v.key == null ? { modifiers: v.modifiers } : { modifiers: v.modifiers, key: v.key },
          })),
        fetchStartAtLogin: () => read(() => nativeCommands.getStartAtLogin(), "Failed to fetch start at login:", (v) => ({ startAtLogin: v })),
        fetchAudioDevices: async () => {
          set({ isLoadingDevices: true });
          const [devices, selected] = await Promise.all([nativeCommands.getAudioDevices(), nativeCommands.getSelectedAudioDeviceId()]);
          if (devices.status === "error" || selected.status === "error") {
            logger.error(kLog, "[settings-store] Failed to fetch audio devices:", devices.status === "error" ? devices.error : (selected as { error: string }).error);
            set({ isLoadingDevices: false });
            return;
          }
          const { device, fallback } = resolveAudioDevice(devices.data, selected.data);
          set({
            audioDevices: devices.data,
            isLoadingDevices: false,
            selectedAudioDeviceId: selected.data !== null && device && !fallback ? device.id : null,
          });
          if (fallback && device) await get().setSelectedAudioDevice(device.id);
        },
        setCaptureContext: async (v) => {
          const old = get().captureContext;
          set({ captureContext: v });
          try {
            await nativeCommands.axSetContextCaptureEnabled(v);
          } catch {
            set({ captureContext: old });
            try {
              await nativeCommands.axSetContextCaptureEnabled(old);
            } catch {
              logger.error(kLog, "[settings-store] Failed to rollback captureContext observer sync");
            }
          }
        },
        syncCaptureContextToBackend: async (value = get().captureContext, attempts = 4) => {
          for (let n = 1; n <= attempts; n++) {
            try {
              await nativeCommands.axSetContextCaptureEnabled(value);
              return true;
            } catch (error) {
              logger.warn(kLog, "[settings-store] Failed to sync capture context", error);
              if (n < attempts) await sleep(captureContextDelayMs(n));
            }
          }
          return false;
        },
      };
    },
    persistedEntry<SettingsState, PersistedSettings>("zarn-settings", pickPersisted, (stored, current) => ({ ...current, ...readBackSettings(stored, current) })),
  ),
);
