// The floating bar's rules: its shape and width by the display, the size mode it asks the back
// end for, and the checks of the payloads it accepts from other windows and the back end.

import type { FloatingBarDisplay } from "../bindings/types.generated";
import { isPlainObject } from "../stores/persisted";
import type { IslandTone } from "../recording/island";

export const kBarWidth = 290;
export const kSideWidth = 260;
export const kBarHeight = 32;
export const kPillWidth = 72;
export const kPillHeight = 20;
export const kPillTop = 3;
export const kIslandDefaultShownMs = 6500;
export const kPromptShownMs = 5000;

export type BarShape = { kind: "wide" } | { kind: "pill" } | { kind: "notch"; width: number };

export function parseDisplay(payload: unknown): FloatingBarDisplay | null {
  if (!isPlainObject(payload)) return null;
  if (payload.style !== "compact" && payload.style !== "wide") return null;
  const n = payload.notchWidth;
  if (n !== undefined && n !== null && !(typeof n === "number" && Number.isFinite(n) && n > 0)) return null;
  return { style: payload.style, notchWidth: typeof n === "number" ? n : null };
}

export function barShape(display: FloatingBarDisplay): BarShape {
  if (display.style === "wide") return { kind: "wide" };
  return typeof display.notchWidth === "number" ? { kind: "notch", width: display.notchWidth } : { kind: "pill" };
}

/** The laid-out width: a pill only while nothing is attached; a notch opens to the full bar while expanded. */
export function barWidth(shape: BarShape, expanded: boolean, attached: boolean): number {
  if (attached || shape.kind === "wide") return kBarWidth;
  if (shape.kind === "pill") return kPillWidth;
  return expanded ? kBarWidth : Math.min(shape.width, kBarWidth);
}

export type SizeMode = "normal" | "recording" | "notification" | "detection" | "meeting" | "meeting-notification" | "meeting-detection";

export function sizeMode(s: { attached: boolean; notification: boolean; prompt: boolean; active: boolean }): SizeMode {
  if (s.attached) return s.notification ? "meeting-notification" : s.prompt ? "meeting-detection" : "meeting";
  if (s.notification) return "notification";
  if (s.prompt) return "detection";
  return s.active ? "recording" : "normal";
}

export interface Island {
  id: string;
  title: string | null;
  message: string;
  tone: IslandTone;
  duration: number | null;
  action: { label: string; type: "open-update-modal"; payload: { body: string | null; required: boolean; version: string } } | null;
}

const kTones: IslandTone[] = ["info", "success", "warning", "error"];
const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The notification as the bar shows it, or null when it has no message. */
export function parseIsland(payload: unknown, now: number): Island | null {
  if (!isPlainObject(payload)) return null;
  const message = trimmed(payload.message);
  if (!message) return null;
  const d = payload.duration;
  let action: Island["action"] = null;
  const a = payload.action;
  if (isPlainObject(a) && a.type === "open-update-modal" && isPlainObject(a.payload) && typeof a.payload.version === "string") {
    action = {
      label: trimmed(a.label) || "Open",
      type: "open-update-modal",
      payload: {
        body: typeof a.payload.body === "string" ? a.payload.body : null,
        required: a.payload.required === true,
        version: a.payload.version,
      },
    };
  }
  return {
    id: trimmed(payload.id) || `island_${now}`,
    title: trimmed(payload.title) || null,
    message,
    tone: kTones.includes(payload.tone as IslandTone) ? (payload.tone as IslandTone) : "info",
    duration: typeof d === "number" && Number.isFinite(d) && d > 0 ? d : null,
    action,
  };
}

export interface MicrophonePrompt {
  kind: "default-changed" | "selected-disconnected";
  deviceId: string;
  deviceName: string;
}

export function parseMicrophonePrompt(kind: MicrophonePrompt["kind"], payload: unknown): MicrophonePrompt | null {
  if (!isPlainObject(payload)) return null;
  const deviceId = trimmed(payload.deviceId);
  const deviceName = trimmed(payload.deviceName);
  return deviceId && deviceName ? { kind, deviceId, deviceName } : null;
}

/** An edit session's payload: active, and an optional word count; other members are allowed. */
export function parseEditSession(payload: unknown): { active: boolean; wordCount?: number } | null {
  if (!isPlainObject(payload) || typeof payload.active !== "boolean") return null;
  const w = payload.wordCount;
  if (w !== undefined && w !== null && !(typeof w === "number" && Number.isFinite(w) && w >= 0)) return null;
  return typeof w === "number" ? { active: payload.active, wordCount: w } : { active: payload.active };
}
