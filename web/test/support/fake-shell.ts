// The fake shell for unit tests: one window's bridge on globalThis.window, over a BridgeCore.

import { BridgeCore } from "./bridge-core";
import type { WindowLabel } from "../../src/bindings/windows.generated";

export interface FakeShell {
  core: BridgeCore;
  /** Removes the bridge again. */
  uninstall(): void;
}

/** `platform`: the facts the shell hands the page (none when left out). */
export function installFakeShell(label: WindowLabel = "app", platform?: unknown): FakeShell {
  const callbacks = new Map<number, (v: unknown) => void>();
  let next = 1;
  const core = new BridgeCore((_window, handler, event) => callbacks.get(handler)?.(event));
  const g = globalThis as unknown as { window?: unknown };
  const hadWindow = "window" in g;
  if (!hadWindow) g.window = globalThis;
  (g.window as Record<string, unknown>).__ZARN_INTERNALS__ = {
    label,
    platform,
    invoke: (cmd: string, args?: Record<string, unknown>) => core.handle(label, cmd, args ?? {}),
    transformCallback: (cb: (v: unknown) => void) => {
      const id = next++;
      callbacks.set(id, cb);
      return id;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
  };
  return {
    core,
    uninstall() {
      delete (g.window as Record<string, unknown>).__ZARN_INTERNALS__;
      if (!hadWindow) delete g.window;
    },
  };
}
