// The shell's own commands that the front end calls by command string: the one list of them.

import { invoke } from "./bridge";

export const pluginCommands = {
  sqlLoad: "plugin:sql|load",
  sqlExecute: "plugin:sql|execute",
  sqlSelect: "plugin:sql|select",
  sqlClose: "plugin:sql|close",
  fsReadFile: "plugin:fs|read_file",
  fsRemove: "plugin:fs|remove",
  pathResolveDirectory: "plugin:path|resolve_directory",
  pathJoin: "plugin:path|join",
  openerOpenUrl: "plugin:opener|open_url",
  clipboardWriteText: "plugin:clipboard-manager|write_text",
  appVersion: "plugin:app|version",
  checkAccessibilityPermission: "plugin:macos-permissions|check_accessibility_permission",
  checkMicrophonePermission: "plugin:macos-permissions|check_microphone_permission",
  checkScreenRecordingPermission: "plugin:macos-permissions|check_screen_recording_permission",
  requestAccessibilityPermission: "plugin:macos-permissions|request_accessibility_permission",
  requestMicrophonePermission: "plugin:macos-permissions|request_microphone_permission",
  requestScreenRecordingPermission: "plugin:macos-permissions|request_screen_recording_permission",
  eventListen: "plugin:event|listen",
  eventUnlisten: "plugin:event|unlisten",
  eventEmit: "plugin:event|emit",
  eventEmitTo: "plugin:event|emit_to",
  windowMinimize: "plugin:window|minimize",
  windowToggleMaximize: "plugin:window|toggle_maximize",
  windowClose: "plugin:window|close",
  windowSetDrawnRegion: "plugin:window|set_drawn_region",
  // The browser error reporter's envelopes, sent on by the back end's error-report client.
  sentryEnvelope: "plugin:sentry|envelope",
} as const;

export type PluginCommand = (typeof pluginCommands)[keyof typeof pluginCommands];

/** The shared database's address for the SQL commands. */
export const kDatabaseAddress = "sqlite:zarn.db";

/** The code of the temporary directory for "plugin:path|resolve_directory". */
export const kTempDirectory = 12;

export function invokePlugin<T = unknown>(command: PluginCommand, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args);
}

/**
 * A local file path as an address of the shell's asset protocol, for audio elements. Each part is
 * escaped, so a "#" or "?" in a file name stays part of the path.
 */
export function assetUrl(path: string): string {
  return `asset://localhost${path.split("/").map(encodeURIComponent).join("/")}`;
}
