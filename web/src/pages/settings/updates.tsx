// The settings page's update check and the update-channel selector (shown in debug mode).

import { useEffect, useState } from "react";
import type { ChannelInfo, UpdateChannel, UpdateInfo } from "../../bindings/types.generated";
import { nativeCommands } from "../../bindings/commands.generated";
import { logger } from "../../bootstrap/logger";
import { toasts } from "../../ui/toasts";
import { raceTimeout } from "../../recording/take";
import { Select } from "../../ui/select";

export const kUpdateCheckTimeoutMs = 15_000;

type CommandAnswer<T> = { status: "ok"; data: T } | { status: "error"; error: string };

export interface UpdateCheckDeps {
  check(): Promise<CommandAnswer<UpdateInfo | null>>;
  download(): Promise<CommandAnswer<null>>;
  openModal(detail: { body: string; required: boolean; version: string }): void;
  toast: Pick<typeof toasts, "info" | "success" | "error">;
  timeoutMs?: number;
}

export const kWindowUpdateDeps: UpdateCheckDeps = {
  check: () => nativeCommands.checkForUpdateOnChannel(),
  download: () => nativeCommands.downloadUpdateOnChannel(),
  openModal: (detail) => window.dispatchEvent(new CustomEvent("open-update-modal", { detail })),
  toast: toasts,
};

/** One check at a time: a call while one runs is ignored. */
export function makeUpdateCheck(deps: UpdateCheckDeps): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      deps.toast.info("Checking for updates...", { duration: 2000 });
      const answer = await raceTimeout(deps.check(), deps.timeoutMs ?? kUpdateCheckTimeoutMs, "Update check timed out");
      if (answer.status === "error") throw new Error(answer.error);
      const update = answer.data;
      if (!update || !update.available) {
        deps.toast.success("You're up to date", { duration: 2500 });
        return;
      }
      if (!update.latestVersion) {
        logger.warn("settings", "Update found but missing version:", update);
        deps.toast.error("Update check failed - invalid response");
        return;
      }
      logger.info("settings", "Update available:", update.latestVersion);
      void deps
        .download()
        .then((r) => {
          if (r.status === "error") logger.debug("settings", "[settings] Background download failed:", r.error);
        })
        .catch((e: unknown) => logger.debug("settings", "[settings] Background download failed:", e));
      deps.openModal({
        body: update.body ?? "",
        required: update.required,
        version: update.latestVersion,
      });
    } catch (e) {
      logger.error("settings", "[settings] Update check failed", e);
      deps.toast.error("Update check failed");
    } finally {
      running = false;
    }
  };
}

export function UpdateChannelSelector() {
  const [channels, setChannels] = useState<ChannelInfo[] | null>(null);
  const [current, setCurrent] = useState<UpdateChannel | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    Promise.all([nativeCommands.getUpdateChannel(), nativeCommands.getAvailableChannels()])
      .then(([channel, list]) => {
        if (!live) return;
        setCurrent(channel);
        setChannels(list);
      })
      .catch((e: unknown) => {
        logger.error("update-channel", "[UpdateChannelSelector] Failed to load channels", e);
        toasts.error("Failed to load update channel settings");
        if (live) setChannels([]);
      });
    return () => {
      live = false;
    };
  }, []);
  if (channels === null) return null;
  if (channels.length === 0) return <span className="text-body text-fg-muted">Channel unavailable</span>;
  const change = async (next: UpdateChannel) => {
    const old = current;
    setCurrent(next);
    setBusy(true);
    try {
      const r = await nativeCommands.setUpdateChannel(next);
      if (r.status === "error") throw new Error(r.error);
      toasts.success(`Update channel set to ${next}`);
    } catch (e) {
      logger.error("update-channel", "[UpdateChannelSelector] Failed to set channel", e);
      toasts.error("Failed to change update channel");
      try {
        setCurrent(await nativeCommands.getUpdateChannel());
      } catch {
        setCurrent(old);
      }
    } finally {
      setBusy(false);
    }
  };
  return (
    <Select
      aria-label="Update channel"
      value={current ?? "stable"}
      placeholder="Select channel"
      disabled={busy}
      onValueChange={(v) => void change(v as UpdateChannel)}
      options={channels.map((c) => ({ value: c.id, label: c.name }))}
    />
  );
}
