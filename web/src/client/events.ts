// Events over the shell's event plugin. Every listener is registered for any target, so an event
// reaches every window that listens to its name, whatever label its emitter names. Nothing is
// replayed: an event sent before a listener registered never reaches it.

import { invoke, shell, type ShellEvent } from "./bridge";
import { pluginCommands } from "./plugin-commands";
import type { EventName, EventPayload } from "./event-catalogue";
import type { WindowLabel } from "../bindings/windows.generated";

export type { ShellEvent };
export type Unlisten = () => Promise<void>;

export async function listen<N extends EventName>(
  event: N,
  handler: (event: ShellEvent<EventPayload<N>>) => void,
): Promise<Unlisten> {
  const bridge = shell();
  const handlerId = bridge.transformCallback((value) => handler(value as ShellEvent<EventPayload<N>>));
  let eventId: number;
  try {
    eventId = await invoke<number>(pluginCommands.eventListen, { event, target: { kind: "Any" }, handler: handlerId });
  } catch (e) {
    bridge.unregisterCallback(handlerId);
    throw e;
  }
  return async () => {
    bridge.unregisterCallback(handlerId);
    await invoke(pluginCommands.eventUnlisten, { event, eventId });
  };
}

/** To every window. Resolves once the shell has taken the event; rejects when it refuses. */
export async function emit<N extends EventName>(event: N, payload: EventPayload<N>): Promise<void> {
  await invoke(pluginCommands.eventEmit, { event, payload });
}

/** Addressed to one window label; every listener of the name still hears it. */
export async function emitTo<N extends EventName>(label: WindowLabel, event: N, payload: EventPayload<N>): Promise<void> {
  await invoke(pluginCommands.eventEmitTo, { target: { kind: "AnyLabel", label }, event, payload });
}

export type ListenerLog = (message: string, error: unknown) => void;

const defaultLog: ListenerLog = (message, error) => console.error(`[events] ${message}`, error);

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

/**
 * The form components use: registration starts at once and the disposer comes back at once. The
 * disposer's first call waits for the registration and removes the listener; later calls do
 * nothing. A failed registration is logged when the disposer runs.
 */
export function listenSafely<N extends EventName>(
  event: N,
  handler: (event: ShellEvent<EventPayload<N>>) => void,
  log: ListenerLog = defaultLog,
): () => void {
  const registration: Promise<{ ok: true; unlisten: Unlisten } | { ok: false; error: unknown }> = (async () => {
    try {
      return { ok: true as const, unlisten: await listen(event, handler) };
    } catch (error) {
      return { ok: false as const, error };
    }
  })();
  let disposed = false;
  return () => {
    if (disposed) return;
    disposed = true;
    void registration.then(async (r) => {
      if (!r.ok) {
        log(`failed to register listener for ${event}`, r.error);
        return;
      }
      try {
        await r.unlisten();
      } catch (error) {
        const text = messageOf(error);
        // The shell's complaints about a listener already gone.
        if (text.includes("listeners") || text.includes("handlerId")) return;
        log(`failed to remove listener for ${event}`, error);
      }
    });
  };
}
