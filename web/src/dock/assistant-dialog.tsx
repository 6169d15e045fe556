// "Connect AI assistant": the MCP endpoint, one row per way of adding it to an assistant.

import { useState } from "react";
import { logger } from "../bootstrap/logger";
import { toasts } from "../ui/toasts";
import { copyText } from "../notes/sharing/links";
import { Button } from "../ui/button";
import { Dialog } from "../ui/dialog";
import { claudeCodeCommand, connectionsPage, cursorInstallLink, mcpEndpoint, openUrl, vsCodeInstallLink } from "./assistant";

export const kAssistantLabels = {
  serverUrl: { title: "Server URL", description: "Paste this address into any assistant that speaks MCP" },
  cursor: { title: "Cursor", description: "Add Zarn to Cursor's MCP servers" },
  vsCode: { title: "VS Code", description: "Add Zarn to VS Code's MCP servers" },
  claudeCode: { title: "Claude Code", description: "Run this command in a terminal" },
  connections: { title: "Connected assistants", description: "See and remove the assistants that can reach your workspace" },
} as const;

type RowId = keyof typeof kAssistantLabels;

async function openLink(url: string, failure: string): Promise<void> {
  try {
    await openUrl(url);
  } catch (e) {
    logger.error("settings", e instanceof Error ? e.message : String(e));
    toasts.error(failure);
  }
}

function Row({ id, detail, children }: { id: RowId; detail?: string; children: React.ReactNode }) {
  const label = kAssistantLabels[id];
  return (
    <div role="group" aria-label={label.title} className="flex items-center gap-4 border-t border-line py-3 first:border-t-0 first:pt-0 last:pb-0">
      <div className="min-w-0 flex-1">
        <p className="text-body font-medium text-fg">{label.title}</p>
        <p className="mt-0.5 text-small text-fg-muted">{label.description}</p>
        {detail ? (
          <code className="mt-2 block rounded-item border border-line bg-surface-sunken px-2 py-1 font-mono text-caption break-all text-fg">{detail}</code>
        ) : null}
      </div>
      <div className="flex shrink-0 items-center">{children}</div>
    </div>
  );
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [result, setResult] = useState<"Copied" | "Could not copy" | null>(null);
  return (
    <Button size="sm" onClick={() => void copyText(text).then((ok) => setResult(ok ? "Copied" : "Could not copy"))}>
      {result ?? label}
    </Button>
  );
}

/** One row per way of adding the endpoint to an assistant: the dialog's and the settings page's. */
export function AssistantRows() {
  const endpoint = mcpEndpoint();
  return (
    <>
      <Row id="serverUrl" detail={endpoint}>
        <CopyButton text={endpoint} label="Copy URL" />
      </Row>
      <Row id="cursor">
        <Button size="sm" onClick={() => void openLink(cursorInstallLink(endpoint), "Could not open Cursor")}>
          Add to Cursor
        </Button>
      </Row>
      <Row id="vsCode">
        <Button size="sm" onClick={() => void openLink(vsCodeInstallLink(endpoint), "Could not open VS Code")}>
          Add to VS Code
        </Button>
      </Row>
      <Row id="claudeCode" detail={claudeCodeCommand(endpoint)}>
        <CopyButton text={claudeCodeCommand(endpoint)} label="Copy command" />
      </Row>
      <Row id="connections">
        <Button size="sm" onClick={() => void openLink(connectionsPage(), "Could not open connections")}>
          Manage
        </Button>
      </Row>
    </>
  );
}

export function AssistantDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      size="lg"
      title="Connect AI assistant"
      description="Let an AI assistant read and write your Zarn notes through the Zarn MCP server."
    >
      <AssistantRows />
    </Dialog>
  );
}
