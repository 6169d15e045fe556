// The required-update gate the recording flows share: a found update is kept for the page's life,
// a check that found none is not repeated for five minutes, and a running check is shared.

import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { raceTimeout } from "./take";
import { showIslandNotification } from "./island";

const kLog = "required-update";
export const kNoUpdateRecheckMs = 300_000;
export const kUpdateCheckTimeoutMs = 15_000;

export interface FoundUpdate {
  version: string;
  body?: string;
  isRequired: boolean;
}

export class RequiredUpdateGate {
  private found: FoundUpdate | null = null;
  private lastNoneAt: number | null = null;
  private running: Promise<FoundUpdate | null> | null = null;
  private announced: string | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  checkRequiredUpdate(): Promise<FoundUpdate | null> {
    if (this.found) return Promise.resolve(this.found);
    if (this.lastNoneAt !== null && this.now() - this.lastNoneAt < kNoUpdateRecheckMs) return Promise.resolve(null);
    this.running ??= this.check().finally(() => (this.running = null));
    return this.running;
  }

  private async check(): Promise<FoundUpdate | null> {
    try {
      const r = await raceTimeout(nativeCommands.checkForUpdateOnChannel(), kUpdateCheckTimeoutMs, `Required update check timed out after ${kUpdateCheckTimeoutMs}ms`);
      if (r.status === "error") logger.warn(kLog, "Update check failed:", r.error);
      const data = r.status === "ok" ? r.data : null;
      if (data && data.available === true && typeof data.latestVersion === "string" && data.latestVersion !== "") {
        this.found = { version: data.latestVersion, isRequired: data.required === true, ...(typeof data.body === "string" ? { body: data.body } : {}) };
        void nativeCommands
          .downloadUpdateOnChannel()
          .then((d) => d.status === "error" && logger.warn(kLog, "Background download failed:", d.error))
          .catch((e: unknown) => logger.warn(kLog, "Background download failed:", e));
        return this.found;
      }
    } catch (e) {
      logger.warn(kLog, "Update check failed:", e);
    }
    this.lastNoneAt = this.now();
    return null;
  }

  /** A required update opens the update dialog in the main window and blocks the caller. */
  async enforceRequiredUpdate(): Promise<boolean> {
    const update = await this.checkRequiredUpdate();
    if (!update?.isRequired) return false;
    const shown = await nativeCommands.showAppWindow().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
    if (shown.status === "error") logger.warn(kLog, "Failed to show app window while enforcing required update:", shown.error);
    window.dispatchEvent(new CustomEvent("open-update-modal", { detail: { body: update.body ?? null, required: true, version: update.version } }));
    return true;
  }

  async announceAvailableUpdate(): Promise<void> {
    const update = await this.checkRequiredUpdate();
    if (!update || update.version === this.announced) return;
    this.announced = update.version;
    showIslandNotification("info", `Update to v${update.version}`, {
      duration: 6000,
      action: { label: "Install", type: "open-update-modal", payload: { body: update.body ?? null, required: update.isRequired, version: update.version } },
    });
  }
}

/** The main window's one gate. */
export const requiredUpdateGate = new RequiredUpdateGate();
