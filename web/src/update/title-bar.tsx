// The title bar across every full-window screen of the main window: a drag region with the
// product's name, "Update available" when the update query holds one, and window buttons only
// where the window manager draws none.

import { cn } from "../ui/cn";
import { buildConfig } from "../bootstrap/config";
import { logger } from "../bootstrap/logger";
import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { platformFacts } from "../platform/facts";
import { useModalStore } from "../stores/modal";
import { useUpdateCheck } from "./update-check";

function windowButton(command: (typeof pluginCommands)["windowMinimize" | "windowToggleMaximize" | "windowClose"], failure: string) {
  return () => void invokePlugin(command).catch((e: unknown) => logger.warn("title-bar", failure, e));
}

export function TitleBar() {
  const { data: update } = useUpdateCheck();
  return (
    <header className="title-bar" data-drag-region>
      <span className={cn("title-bar-name text-sm font-medium text-fg")}>{buildConfig.get().isDevelopment ? "Zarn-dev" : "Zarn"}</span>
      <div className="title-bar-actions">
        {update ? (
          <button
            type="button"
            className={cn("rounded-md px-2 py-1 text-xs", "bg-success text-fg-on-accent")}
            onClick={() => useModalStore.getState().openModal("APP_UPDATE", { updateInfo: update })}
          >
            Update available
          </button>
        ) : null}
        {platformFacts().drawsWindowButtons ? (
          <>
            <button type="button" aria-label="Minimize window" onClick={windowButton(pluginCommands.windowMinimize, "Failed to minimize window:")} />
            <button type="button" aria-label="Maximize window" onClick={windowButton(pluginCommands.windowToggleMaximize, "Failed to toggle maximize:")} />
            <button type="button" aria-label="Close window" onClick={windowButton(pluginCommands.windowClose, "Failed to close window:")} />
          </>
        ) : null}
      </div>
    </header>
  );
}
