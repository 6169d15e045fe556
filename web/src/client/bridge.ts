// The shell's bridge, which the shell injects as window.__ZARN_INTERNALS__ before any page script
// runs. Every call to the back end and every event goes through it.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellInternals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(cb: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  label: string;
  /** The back end's platform facts (web/src/platform/facts.ts reads them). */
  platform?: unknown;
}

declare global {
  interface Window {
    __ZARN_INTERNALS__?: ShellInternals;
  }
}

export function shell(): ShellInternals {
  const internals = window.__ZARN_INTERNALS__;
  if (!internals) throw new Error("The shell bridge is missing");
  return internals;
}

/** Sends one command with its argument object; rejects with the back end's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(cmd, args) as Promise<T>;
}

/** The shell's label of this window, a `WindowLabel` in the shell, "" outside it. */
export function currentWindowLabel(): string {
  return window.__ZARN_INTERNALS__?.label ?? "";
}
