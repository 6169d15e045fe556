// Island notifications: the short messages the main window's pages send to the floating bar.

import { emit } from "../client/events";
import type { IslandNotification } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";

export type IslandTone = "info" | "success" | "warning" | "error";

export interface IslandAction {
  label: string;
  type: "open-update-modal";
  payload: { body?: string | null; required?: boolean; version: string };
}

export const kIslandDefaultDurationMs = 3500;

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function islandId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c?.getRandomValues) return `toast_${hex(c.getRandomValues(new Uint8Array(16)))}`;
  return `toast_${Date.now().toString(16)}${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

/** The payload sent: with a description it is the message under the title, else the title is the message. */
export function islandPayload(
  tone: IslandTone,
  title: string,
  options: { description?: string; duration?: number; action?: IslandAction } = {},
): IslandNotification {
  const described = options.description !== undefined && options.description !== "";
  return {
    id: islandId(),
    title: described ? title : "",
    message: described ? (options.description as string) : title,
    tone,
    duration: options.duration ?? kIslandDefaultDurationMs,
    action: options.action ?? null,
  };
}

export function showIslandNotification(tone: IslandTone, title: string, options?: { description?: string; duration?: number; action?: IslandAction }): void {
  void emit("floating-island-notification", islandPayload(tone, title, options)).catch((e: unknown) =>
    logger.debug("recording", "[island] failed to send notification", e),
  );
}

export const island = {
  info: (title: string, o?: { description?: string; duration?: number; action?: IslandAction }) => showIslandNotification("info", title, o),
  success: (title: string, o?: { description?: string; duration?: number; action?: IslandAction }) => showIslandNotification("success", title, o),
  warning: (title: string, o?: { description?: string; duration?: number; action?: IslandAction }) => showIslandNotification("warning", title, o),
  error: (title: string, o?: { description?: string; duration?: number; action?: IslandAction }) => showIslandNotification("error", title, o),
};

/** Where the controller's messages go: the floating bar's island after a shortcut start, toasts otherwise. */
export type NoticeTone = "error" | "warning";
export type Notify = (tone: NoticeTone, message: string) => void;

export class NotificationRoute {
  private toIsland = false;

  constructor(
    private readonly toast: Notify,
    private readonly toIslandNotify: Notify = (tone, message) => showIslandNotification(tone, message),
  ) {}

  /** Set at every start that has a source. */
  setFromShortcut(fromShortcut: boolean): void {
    this.toIsland = fromShortcut;
  }

  readonly notify: Notify = (tone, message) => (this.toIsland ? this.toIslandNotify(tone, message) : this.toast(tone, message));
}
