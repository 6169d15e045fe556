import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
// @ts-expect-error: the generator is plain JavaScript without declarations.
import { generate, parseType } from "../../../tools/bindings/generate.mjs";

type Generated = { files: Record<string, string>; opaque: string[]; count: number; events: number; windows: number };
const gen = generate as (doc: unknown, order: unknown) => Generated;

const order = { called: ["get_recording_shortcut", "set_recording_shortcut"], uncalled: ["sign_in"] };
const exported = {
  commands: [
    { name: "set_recording_shortcut", args: [{ name: "config", key: "config", type: "ShortcutConfig", optional: false }], result: "null", fallible: true, doc: "Stores the shortcut." },
    { name: "get_recording_shortcut", args: [], result: "option<ShortcutConfig>", fallible: false, doc: null },
    { name: "sign_in", args: [{ name: "tail_lines", type: "u64", optional: true }], result: "CentralSignInResult", fallible: true },
  ],
  types: [
    {
      name: "ShortcutConfig",
      kind: "record",
      doc: "A recording shortcut.",
      members: [
        { name: "modifiers", type: "list<Modifier>", optional: false, doc: "Held keys." },
        { name: "key", type: "option<string>", optional: true, doc: null },
        { name: "extra", type: "JsonValue", optional: false, doc: null },
      ],
    },
    { name: "Modifier", kind: "enum", doc: null, variants: ["control", "option"] },
    { name: "CentralSignInResult", kind: "union", tag: "kind", variants: [{ tag: "session", fields: [{ name: "authToken", type: "string" }] }] },
  ],
  events: [
    { name: "recording-state-shortcut", target: null, payload: "boolean", doc: "The shortcut fired." },
    { name: "shortcut-changed", target: "main", payload: "option<ShortcutConfig>", doc: null },
    { name: "log://log", target: null, payload: "null" },
  ],
  windows: [
    { label: "main", doc: "The floating bar." },
    { label: "app", doc: null },
  ],
};

describe("the bindings generator", () => {
  it("writes records, enums and tagged unions with their members, optionality and documentation", () => {
    const types = gen(exported, order).files["types.generated.ts"];
    expect(types).toContain("/** A recording shortcut. */\nexport interface ShortcutConfig {\n  /** Held keys. */\n  modifiers: Modifier[];\n  key?: string | null;\n  extra: JsonValue;\n}");
    expect(types).toContain('export type Modifier = "control" | "option";');
    expect(types).toMatch(/export type CentralSignInResult =\n {2}\| \{\n {6}kind: "session";\n {6}authToken: string;\n {4}\};/);
  });

  it("writes the wrappers in the front end's order with their forms and keys", () => {
    const commands = gen(exported, order).files["commands.generated.ts"];
    const get = commands.indexOf("getRecordingShortcut:");
    const set = commands.indexOf("setRecordingShortcut:");
    expect(get).toBeGreaterThan(0);
    expect(set).toBeGreaterThan(get);
    expect(commands).toContain('callValue<ShortcutConfig | null>("get_recording_shortcut", {})');
    expect(commands).toContain('/** Stores the shortcut. */\n  setRecordingShortcut: (config: ShortcutConfig) =>\n    callResult<null>("set_recording_shortcut", { config })');
    expect(commands).toContain('signIn: (tailLines: number | null) =>\n    callResult<CentralSignInResult>("sign_in", { tailLines })');
  });

  it("writes the back end's events with their payloads, targets and one listener pair each", () => {
    const events = gen(exported, order).files["events.generated.ts"];
    expect(events).toContain('import type {\n  ShortcutConfig,\n} from "./types.generated";');
    expect(events).toContain('  /**\n   * The shortcut fired.\n   * To every window.\n   */\n  "recording-state-shortcut": boolean;');
    expect(events).toContain('  /** To the window "main"; every listener of the name hears it. */\n  "shortcut-changed": ShortcutConfig | null;');
    expect(events).toContain('  "log://log": null;');
    expect(events).toContain('export const backendEventNames = [\n  "recording-state-shortcut",\n  "shortcut-changed",\n  "log://log",\n]');
    expect(events).toContain('  "shortcut-changed": "main",\n  "log://log": null,\n');
    expect(events).toContain('  recordingStateShortcut: listenerOf("recording-state-shortcut"),\n  shortcutChanged: listenerOf("shortcut-changed"),\n  logLog: listenerOf("log://log"),\n');
  });

  it("writes the shell's windows in its order as the one label type the events' targets use", () => {
    const { files } = gen(exported, order);
    expect(files["windows.generated.ts"]).toContain('export const windowLabels = [\n  /** The floating bar. */\n  "main",\n  "app",\n] as const;');
    expect(files["windows.generated.ts"]).toContain("export type WindowLabel = (typeof windowLabels)[number];");
    expect(files["events.generated.ts"]).toContain('import type { WindowLabel } from "./windows.generated";');
    expect(files["events.generated.ts"]).toContain("satisfies Record<keyof BackendEvents, WindowLabel | null>;");
  });

  it("keeps bare type names as opaque JSON and says which", () => {
    const r = gen({ commands: exported.commands, types: ["ShortcutConfig", "CentralSignInResult"], windows: exported.windows }, order);
    expect(r.opaque).toEqual(["ShortcutConfig", "CentralSignInResult"]);
    expect(r.files["types.generated.ts"]).toContain("export type ShortcutConfig = JsonValue;");
  });

  it.each([
    ["a command missing from the order", { ...order, uncalled: [] }, exported, /missing from tools\/bindings\/order.json: sign_in/],
    ["an ordered command the back end lacks", { ...order, uncalled: ["sign_in", "gone"] }, exported, /does not export: gone/],
    ["a type used but not exported", order, { ...exported, types: exported.types.slice(1) }, /type ShortcutConfig is used but not exported/],
    ["a malformed type", order, { ...exported, commands: [{ ...exported.commands[0], result: "list<" }, ...exported.commands.slice(1)] }, /bad type "list<"/],
    ["a command exported twice", order, { ...exported, commands: [...exported.commands, exported.commands[0]] }, /exported twice/],
    ["an event exported twice", order, { ...exported, events: [...exported.events, exported.events[0]] }, /event recording-state-shortcut is exported twice/],
    ["an event payload not exported", order, { ...exported, events: [{ name: "x", target: null, payload: "Missing" }] }, /type Missing is used but not exported/],
    ["a bad event name", order, { ...exported, events: [{ name: "two words", target: null, payload: "null" }] }, /bad event name "two words"/],
    ["an event addressed to no window of the shell", order, { ...exported, events: [{ name: "x", target: "floating", payload: "null" }] }, /event x is addressed to "floating", which is not a window of the shell/],
    ["an export without windows", order, { ...exported, windows: undefined }, /the export must list the shell's "windows"/],
    ["a window exported twice", order, { ...exported, windows: [...exported.windows, { label: "app" }] }, /window app is exported twice/],
    ["a bad window label", order, { ...exported, windows: [{ label: "Floating Bar" }] }, /bad window label "Floating Bar"/],
    ["two events of one listener name", order, { ...exported, events: [{ name: "a-b", payload: "null" }, { name: "a_b", payload: "null" }] }, /share the listener name aB/],
  ])("refuses %s", (_name, o, doc, message) => {
    expect(() => gen(doc, o)).toThrow(message);
  });

  it("parses nested type expressions", () => {
    expect(parseType("map<string, list<option<AudioDevice>>>")).toEqual({
      name: "map",
      args: [{ name: "string", args: [] }, { name: "list", args: [{ name: "option", args: [{ name: "AudioDevice", args: [] }] }] }],
    });
  });
});

// Each case starts a node process on the generator script: well under a second on an idle
// machine, several seconds when the machine is loaded, which vitest's 5 s default cannot hold.
describe("the bindings check", { timeout: 30_000 }, () => {
  const script = resolve(import.meta.dirname, "../../../tools/bindings/generate.mjs");
  const committed = resolve(import.meta.dirname, "../../src/bindings/commands.generated.ts");
  const run = (input: string) => spawnSync(process.execPath, [script, "--export", "-", "--check"], { input, encoding: "utf8" });

  it("fails, names the stale files and leaves them alone when the export differs", () => {
    const order = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../tools/bindings/order.json"), "utf8")) as {
      called: string[];
      uncalled: string[];
    };
    // Every command the front end places, but none with its arguments.
    const doc = {
      commands: [...order.called, ...order.uncalled].map((name) => ({ name, args: [], result: "null", fallible: true })),
      types: [],
      windows: [{ label: "app" }],
    };
    const before = readFileSync(committed, "utf8");
    const r = run(JSON.stringify(doc));
    expect(r.status).toBe(1);
    expect(r.stderr).toContain(
      "web/src/bindings/commands.generated.ts, web/src/bindings/types.generated.ts, web/src/bindings/events.generated.ts, web/src/bindings/windows.generated.ts differ from the back end's export",
    );
    expect(readFileSync(committed, "utf8")).toBe(before);
  });

  it("fails with a clear error on an export that is not JSON", () => {
    const r = run("{ not json");
    expect(r.status).toBe(1);
    expect(r.stderr).toMatch(/^bindings: the export is not JSON: /);
  });
});
