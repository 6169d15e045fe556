// What the home page decides: the checklist's order, the ranking badge's text, the time saved
// against typing, and the statistics image's name.

export type ChecklistItemId = "word" | "snippet" | "meeting-audio" | "team";

export interface ChecklistItem {
  id: ChecklistItemId;
  title: string;
  action: string;
}

export const kChecklistItems: ChecklistItem[] = [
  { id: "word", title: "Add your first word", action: "Vocabulary" },
  { id: "snippet", title: "Save a snippet", action: "Snippets" },
  { id: "meeting-audio", title: "Allow meeting audio", action: "Allow" },
  { id: "team", title: "Create your team", action: "Create team" },
];

const kIntentItem: Record<string, ChecklistItemId | undefined> = {
  meetings: "meeting-audio",
  messages: "snippet",
  technical: "word",
  documents: undefined,
};

/** The items the user asked for at onboarding first (the team first of all), the rest as listed. */
export function checklistOrder(intent: string | null, teamMode: string): ChecklistItem[] {
  const first: ChecklistItemId[] = [];
  if (teamMode === "team") first.push("team");
  const wanted = intent ? kIntentItem[intent] : undefined;
  if (wanted && !first.includes(wanted)) first.push(wanted);
  const rank = (i: ChecklistItem) => (first.includes(i.id) ? first.indexOf(i.id) : first.length);
  return [...kChecklistItems].sort((a, b) => rank(a) - rank(b));
}

export function periodText(period: string | null | undefined): string {
  if (period === "weekly") return "this week";
  if (period === "monthly") return "this month";
  return "today";
}

/** "<1" with "min" under a minute, else whole hours and minutes, a zero part left out. */
export function timeSavedParts(seconds: number): { value: string; unit: string } {
  if (seconds < 60) return { value: "<1", unit: "min" };
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return { value: [h ? `${h}h` : "", m ? `${m}m` : ""].filter(Boolean).join(" "), unit: "" };
}

const kStatsFilePrefix = "zarn-stats-";

export function statsFileName(now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${kStatsFilePrefix}${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.png`;
}

/** A saved file is the statistics image by its name; the shell may add " (2)" before the ending. */
export const isStatsImage = (savedName: string | undefined) => !!savedName && savedName.startsWith(kStatsFilePrefix) && savedName.endsWith(".png");

export const kStatsCardSize = 1080;
export const kStatsPixelRatio = 3;

export const kConfetti = {
  particleCount: 80,
  angle: 90,
  spread: 70,
  startVelocity: 25,
  gravity: 0.8,
  ticks: 120,
  colors: ["#FFCE6C", "#8A5E24", "#9CAFA2", "#B7D957", "#F2F1EA"],
};

export function greeting(user: { name?: string | null } | null | undefined): string {
  if (user === undefined) return "Welcome";
  return user?.name ? `Welcome back, ${user.name}` : "Welcome back";
}
