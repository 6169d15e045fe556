// The one bridge to the back end, shared by every window. The shell injects
// window.__ZARN_INTERNALS__ before any page script runs.

type Internals = {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  label: string;
};

declare global {
  interface Window {
    __ZARN_INTERNALS__?: Internals;
  }
}

function internals(): Internals {
  const i = window.__ZARN_INTERNALS__;
  if (!i) throw new Error("The shell bridge is missing");
  return i;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

export function currentWindowLabel(): string {
  return window.__ZARN_INTERNALS__?.label ?? "";
}

export type LogLevel = "error" | "warn" | "info" | "debug";

export async function logFromFrontend(level: LogLevel, module: string, message: string): Promise<void> {
  try {
    await invoke("log_from_frontend", { level, module, message });
  } catch (e) {
    console.error(`[${module}] log_from_frontend failed`, e);
  }
}

export type EventTarget = { kind: "Any" } | { kind: "WebviewWindow"; label: string };

export async function listen<T>(
  event: string,
  handler: (e: { event: string; payload: T; id: number }) => void,
  target: EventTarget = { kind: "Any" },
): Promise<() => Promise<void>> {
  const i = internals() as Internals & { transformCallback(cb: (v: unknown) => void): number };
  const handlerId = i.transformCallback((e) => handler(e as { event: string; payload: T; id: number }));
  const id = await invoke<number>("plugin:event|listen", { event, target, handler: handlerId });
  return async () => {
    await invoke("plugin:event|unlisten", { event, eventId: id });
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label: target }, event, payload });
}
