// The settings' labels, one table for the settings page, onboarding and the overlay menu.

/** The output styles a profile may choose; the account keeps one. */
export type ProfileType = "default" | "designer" | "developer" | "finance" | "marketing";

export const kOutputStyles: ReadonlyArray<{ id: ProfileType; title: string; description: string }> = [
  { id: "default", title: "Default", description: "No domain-specific vocabulary" },
  { id: "developer", title: "Developer", description: "Software engineering terminology" },
  { id: "designer", title: "Designer", description: "Design and UX terminology" },
  { id: "marketing", title: "Marketing", description: "Marketing and growth terminology" },
  { id: "finance", title: "Finance", description: "Finance and accounting terminology" },
];

export const kSettingLabels = {
  microphone: {
    title: "Microphone",
    description: "We strongly recommend not using headphones as they add latency and have worse audio quality",
  },
  newMicrophone: {
    title: "New microphone",
    description: "What Zarn does when your computer switches to a newly connected microphone, like AirPods",
  },
  shortcut: { title: "Recording shortcut", description: "Keyboard shortcut to start or stop recording" },
  soundCues: { title: "Sound cues", description: "Play the start and stop sounds when recording" },
  language: { title: "Language", description: "Language for speech recognition" },
  englishAccent: { title: "English accent", description: "Bias transcription toward your English accent" },
  lowercaseMode: { title: "Lowercase mode", description: "Write everything in lowercase with light punctuation" },
  readabilityMode: {
    title: "Readability mode",
    description: "Break long dictation into short paragraphs so messages are easier to read",
  },
  rambleMode: { title: "Ramble mode", description: "Turn rambling speech into coherent text" },
  spokenPunctuationMode: {
    title: "Spoken punctuation",
    description:
      'Say "period", "comma", or "question mark" to insert punctuation. Can turn ordinary words like "point" into symbols.',
  },
  autoPaste: { title: "Auto paste after copy", description: "Automatically paste clips after copying to clipboard" },
  enterMode: { title: "Enter mode", description: "Press Enter after each paste to send chat messages hands-free." },
  editMode: { title: "Edit mode", description: "Select text, press your shortcut, and say what to change." },
  captureContext: {
    title: "Screen Context",
    description: "Capture surrounding text and text on your screen to improve accuracy",
  },
  privateMode: { title: "Private Mode", description: "Transcribe online without saving the clip to Zarn history" },
  meetingHelper: {
    title: "Meeting helper",
    description: "Show a prompt to start meeting notes when Zarn detects a meeting or call",
  },
  floatingBar: { title: "Floating bar", description: "" },
  caretDot: { title: "Dot at text cursor", description: "Show a glowing dot beside the text cursor while you type and dictate" },
  followDisplays: { title: "Follow across displays", description: "Move the floating bar to whichever display your cursor is on" },
  startAtLogin: { title: "Start at login", description: "Automatically launch Zarn when your computer starts" },
  updateChannel: { title: "Update channel", description: "Choose which update channel to receive updates from" },
  replayOnboarding: { title: "Replay onboarding", description: "Review permissions and test your recording shortcut again" },
} as const;
