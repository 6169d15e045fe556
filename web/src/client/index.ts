// The shared client module every window loads: the back end's commands, the shell's own commands
// and the event channel.
export { nativeCommands, nativeCommandNames, type NativeCommands } from "../bindings/commands.generated";
export type * from "../bindings/types.generated";
export { unwrap, type CommandResult } from "./invoke";
export { emit, emitTo, listen, listenSafely, type ShellEvent, type Unlisten } from "./events";
export type { EventCatalogue, EventName, EventPayload, SimulatedBackendEvents } from "./event-catalogue";
export {
  backendEventNames,
  backendEventTargets,
  backendListeners,
  type BackendEventHandler,
  type BackendEvents,
} from "../bindings/events.generated";
export { assetUrl, invokePlugin, kDatabaseAddress, kTempDirectory, pluginCommands } from "./plugin-commands";
export { currentWindowLabel } from "./bridge";
export { windowLabels, type WindowLabel } from "../bindings/windows.generated";
