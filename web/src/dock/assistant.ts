// The product's MCP endpoint and the links and command that hand it to an AI assistant.

import { invokePlugin, pluginCommands } from "../client/plugin-commands";
import { webAppBase } from "../notes/sharing/links";

export const mcpEndpoint = (base = webAppBase()) => `${base}/mcp`;
export const connectionsPage = (base = webAppBase()) => `${base}/connections`;

function base64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}

export function cursorInstallLink(endpoint: string): string {
  const query = new URLSearchParams({ name: "zarn", config: base64(JSON.stringify({ url: endpoint })) });
  return `cursor://anysphere.cursor-deeplink/mcp/install?${query.toString()}`;
}

export function vsCodeInstallLink(endpoint: string): string {
  return `vscode:mcp/install?${encodeURIComponent(JSON.stringify({ name: "zarn", type: "http", url: endpoint }))}`;
}

export const claudeCodeCommand = (endpoint: string) => `claude mcp add --transport http zarn ${endpoint}`;

export const openUrl = async (url: string): Promise<void> => void (await invokePlugin(pluginCommands.openerOpenUrl, { url }));
