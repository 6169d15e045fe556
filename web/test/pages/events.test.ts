import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";
import { windowLabels, type WindowLabel } from "../../src/bindings/windows.generated";

type Harness = {
  listen(name: string, handler: (e: { payload: unknown }) => void): Promise<() => Promise<void>>;
  emit(name: string, payload: unknown): Promise<void>;
  emitTo(label: WindowLabel, name: string, payload: unknown): Promise<void>;
};

let rig: Rig;
const pages = {} as Record<WindowLabel, Page>;

beforeAll(async () => {
  rig = await Rig.start();
  for (const label of windowLabels) {
    pages[label] = await rig.open(label, "/test/harness/events.html");
    await pages[label].waitForSelector("#harness[data-ready='1']", { state: "attached" });
  }
});
afterAll(async () => rig?.close());

async function listenIn(label: WindowLabel, name: string): Promise<void> {
  await pages[label].evaluate(async (n) => {
    const w = window as unknown as { __harness: Harness; heard?: unknown[] };
    w.heard ??= [];
    await w.__harness.listen(n, (e) => w.heard!.push([n, e.payload]));
  }, name);
}

const heard = (label: WindowLabel) => pages[label].evaluate(() => (window as unknown as { heard?: unknown[] }).heard ?? []);

describe("events across the four windows", () => {
  it("a message the floating bar sends to app is heard by app, by the floating bar itself and by any other listener", async () => {
    await listenIn("app", "recording-state");
    await listenIn("main", "recording-state");
    await listenIn("caret", "recording-state");
    await pages.main.evaluate(() => (window as unknown as { __harness: Harness }).__harness.emitTo("app", "recording-state", true));
    for (const label of ["app", "main", "caret"] as const)
      await eventually(async () => (await heard(label)).length === 1);
    expect(await heard("app")).toEqual([["recording-state", true]]);
    expect(await heard("main")).toEqual([["recording-state", true]]);
    expect(await heard("overlay")).toEqual([]);
    expect(rig.core.callsOf("plugin:event|emit_to")[0]).toMatchObject({ window: "main", args: { target: { kind: "AnyLabel", label: "app" } } });
  });

  it("an event emitted before a window registers is not replayed to it", async () => {
    await pages.app.evaluate(() => (window as unknown as { __harness: Harness }).__harness.emit("deep-link", "zarn://early"));
    await listenIn("overlay", "deep-link");
    rig.core.emit("deep-link", "zarn://late");
    await eventually(async () => (await heard("overlay")).length === 1);
    await new Promise((r) => setTimeout(r, 200));
    expect(await heard("overlay")).toEqual([["deep-link", "zarn://late"]]);
  });
});
