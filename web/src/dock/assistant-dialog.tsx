// "Connect AI assistant": the MCP endpoint, one row per way of adding it to an assistant.

import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { logger } from "../bootstrap/logger";
import { toasts } from "../app/toasts";
import { copyText } from "../notes/sharing/links";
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
    <div className="assistant-row" role="group" aria-label={label.title}>
      <div>
        <p className="assistant-row-title">{label.title}</p>
        <p className="assistant-row-description">{label.description}</p>
        {detail ? <code className="assistant-row-detail">{detail}</code> : null}
      </div>
      {children}
    </div>
  );
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [result, setResult] = useState<"Copied" | "Could not copy" | null>(null);
  return (
    <button type="button" onClick={() => void copyText(text).then((ok) => setResult(ok ? "Copied" : "Could not copy"))}>
      {result ?? label}
    </button>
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
        <button type="button" onClick={() => void openLink(cursorInstallLink(endpoint), "Could not open Cursor")}>
          Add to Cursor
        </button>
      </Row>
      <Row id="vsCode">
        <button type="button" onClick={() => void openLink(vsCodeInstallLink(endpoint), "Could not open VS Code")}>
          Add to VS Code
        </button>
      </Row>
      <Row id="claudeCode" detail={claudeCodeCommand(endpoint)}>
        <CopyButton text={claudeCodeCommand(endpoint)} label="Copy command" />
      </Row>
      <Row id="connections">
        <button type="button" onClick={() => void openLink(connectionsPage(), "Could not open connections")}>
          Manage
        </button>
      </Row>
    </>
  );
}

export function AssistantDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog assistant-dialog">
          <Dialog.Title>Connect AI assistant</Dialog.Title>
          <Dialog.Description>Let an AI assistant read and write your Zarn notes through the Zarn MCP server.</Dialog.Description>
          <AssistantRows />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
