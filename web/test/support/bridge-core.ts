// The fake shell behind the page tests: it records every command a window calls, answers from
// per-test overrides (with latencies), and delivers events by the shell's rule across windows.

import type { WindowLabel } from "../../src/bindings/windows.generated";

export interface RecordedCall {
  window: WindowLabel;
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer =
  | { kind: "value"; value: unknown }
  | { kind: "error"; error: string }
  | { kind: "handler"; fn: (args: Record<string, unknown>, window: WindowLabel) => unknown };

interface Override {
  answer: Answer;
  latencyMs: number;
}

interface Listener {
  id: number;
  window: WindowLabel;
  event: string;
  targetLabel: string | null; // null: any target
  handler: number;
}

/** Hands one event to one window's page callback. */
export type Deliver = (window: WindowLabel, handler: number, event: { event: string; id: number; payload: unknown }) => void;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class BridgeCore {
  readonly calls: RecordedCall[] = [];
  private overrides = new Map<string, Override>();
  private listeners: Listener[] = [];
  private nextListener = 1;
  /** The back end's account-token store, one for every window. */
  readonly authStore = new Map<string, string>();

  constructor(private deliver: Deliver) {}

  /** Answers `cmd` with this value (any JSON, records with a "kind" member too), after `latencyMs`. */
  answer(cmd: string, value: unknown, latencyMs = 0): this {
    this.overrides.set(cmd, { answer: { kind: "value", value }, latencyMs });
    return this;
  }

  /** Answers `cmd` with what `fn` returns (or rejects with what it throws). */
  answerWith(cmd: string, fn: (args: Record<string, unknown>, window: WindowLabel) => unknown, latencyMs = 0): this {
    this.overrides.set(cmd, { answer: { kind: "handler", fn }, latencyMs });
    return this;
  }

  /** Rejects `cmd` with the back end's error text. */
  fail(cmd: string, error: string, latencyMs = 0): this {
    this.overrides.set(cmd, { answer: { kind: "error", error }, latencyMs });
    return this;
  }

  /** Forgets the recorded calls and every answer a test set. */
  reset(): void {
    this.calls.length = 0;
    this.overrides.clear();
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  listenersOf(event: string): number {
    return this.listeners.filter((l) => l.event === event).length;
  }

  /** A page went away: its listeners go with it. */
  forgetWindow(window: WindowLabel): void {
    this.listeners = this.listeners.filter((l) => l.window !== window);
  }

  /** The back end's emit: every window, or one label (plus every listener for any target). */
  emit(event: string, payload: unknown, toLabel: WindowLabel | null = null): void {
    this.send(event, payload, toLabel);
  }

  // A page may name any label; one that is no window's reaches only the listeners for any target.
  private send(event: string, payload: unknown, toLabel: string | null): void {
    for (const l of this.listeners) {
      if (l.event !== event) continue;
      if (toLabel !== null && l.targetLabel !== null && l.targetLabel !== toLabel) continue;
      this.deliver(l.window, l.handler, { event, id: l.id, payload });
    }
  }

  /** One call from a window; resolves with the answer or rejects with the error text. */
  async handle(window: WindowLabel, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ window, cmd, args });
    const o = this.overrides.get(cmd);
    if (o) {
      if (o.latencyMs > 0) await sleep(o.latencyMs);
      if (o.answer.kind === "error") throw o.answer.error;
      if (o.answer.kind === "handler") return o.answer.fn(args, window);
      return o.answer.value;
    }
    return this.builtin(window, cmd, args);
  }

  private builtin(window: WindowLabel, cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:event|listen": {
        const target = args.target as { kind?: string; label?: string } | undefined;
        if (typeof args.event !== "string" || typeof args.handler !== "number") throw "invalid listen arguments";
        const id = this.nextListener++;
        const label = target && target.kind !== "Any" && target.kind !== "App" ? (target.label ?? null) : null;
        this.listeners.push({ id, window, event: args.event, targetLabel: label, handler: args.handler });
        return id;
      }
      case "plugin:event|unlisten":
        this.listeners = this.listeners.filter((l) => !(l.id === args.eventId && l.window === window));
        return null;
      case "plugin:event|emit":
        this.emit(String(args.event), args.payload ?? null);
        return null;
      case "plugin:event|emit_to": {
        const target = args.target as { label?: string } | undefined;
        this.send(String(args.event), args.payload ?? null, target?.label ?? null);
        return null;
      }
      case "log_from_frontend":
      case "plugin:sentry|envelope":
      case "plugin:sentry|breadcrumb":
        return null;
      case "auth_storage_get":
        return this.authStore.get(String(args.key)) ?? null;
      case "auth_storage_set":
        this.authStore.set(String(args.key), String(args.value));
        return null;
      case "auth_storage_remove":
        this.authStore.delete(String(args.key));
        return null;
      case "plugin:app|version":
        return "1.1.195";
      default:
        throw `Command ${cmd} not found`;
    }
  }
}
