#!/usr/bin/env node
// Writes the front end's command bindings from the back end's signature export (the JSON that
// zarn_export_signatures prints): one typed wrapper per command in `nativeCommands`, in the
// order of order.json, the TypeScript type of every record and enum the commands and events name,
// and the back end's events: `BackendEvents` (name -> payload type) with one typed listener pair
// per event in `backendListeners`, and the shell's windows: the `WindowLabel` union.
//
//   node tools/bindings/generate.mjs --export FILE|-        write web/src/bindings/*.generated.ts
//   node tools/bindings/generate.mjs --export FILE|- --check  fail when the committed files differ
//   node tools/bindings/generate.mjs --run PROGRAM [--check]  read the export from PROGRAM's output
//
// The export's types may be bare names (their members not exported yet) or descriptions:
//   {"name": "ShortcutConfig", "kind": "record", "doc": "…",
//    "members": [{"name": "modifiers", "type": "list<ShortcutModifier>", "optional": false, "doc": "…"}]}
//   {"name": "FloatingBarStyle", "kind": "enum", "variants": ["compact", "wide"]}
//   {"name": "CentralSignInResult", "kind": "union", "tag": "kind",
//    "variants": [{"tag": "session", "fields": [...]}]}
//   {"name": "Alias", "kind": "alias", "type": "list<string>"}
// A field's "optional" means the member may be absent; "option<T>" means T or null.
// The export's "events" (may be missing): {"name": "paste-outcome", "target": null | "main",
//   "payload": "PasteOutcomeEvent", "doc": "…"}; "target" null means every window, else one of
//   the labels of the export's "windows": [{"label": "main", "doc": "The floating bar."}, …].

import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, "../..");
const outDir = join(top, "web/src/bindings");

class BindingError extends Error {}

// ---- type expressions -------------------------------------------------------------------------

const kNumbers = new Set(["u64", "i64", "u32", "i32", "u16", "i16", "u8", "i8", "f64", "f32", "number", "integer"]);
const kBuiltins = new Map([
  ["string", "string"],
  ["boolean", "boolean"],
  ["bool", "boolean"],
  ["null", "null"],
  ["json", "JsonValue"],
  ["JsonValue", "JsonValue"],
  ["any", "JsonValue"],
]);

// "list<option<AudioDevice>>" -> {name: "list", args: [{name: "option", args: [...]}]}
export function parseType(text) {
  let i = 0;
  const fail = (why) => {
    throw new BindingError(`bad type "${text}": ${why} at ${i}`);
  };
  const skip = () => {
    while (i < text.length && text[i] === " ") i++;
  };
  const node = () => {
    skip();
    const start = i;
    while (i < text.length && /[A-Za-z0-9_]/.test(text[i])) i++;
    if (i === start) fail("a type name was expected");
    const name = text.slice(start, i);
    const args = [];
    skip();
    if (text[i] === "<") {
      i++;
      args.push(node());
      skip();
      while (text[i] === ",") {
        i++;
        args.push(node());
        skip();
      }
      if (text[i] !== ">") fail('">" was expected');
      i++;
    }
    return { name, args };
  };
  const n = node();
  skip();
  if (i !== text.length) fail("unexpected text");
  return n;
}

function isNullable(t) {
  return ["option", "null", "json", "any", "JsonValue"].includes(t.name);
}

// The TypeScript text of a type expression; record and enum names go into `used`.
function tsType(t, used) {
  const arity = (n) => {
    if (t.args.length !== n) throw new BindingError(`${t.name} takes ${n} type argument(s)`);
  };
  if (kNumbers.has(t.name)) return arity(0), "number";
  if (kBuiltins.has(t.name)) {
    arity(0);
    const ts = kBuiltins.get(t.name);
    if (ts === "JsonValue") used.add("JsonValue");
    return ts;
  }
  if (t.name === "list") {
    arity(1);
    const inner = tsType(t.args[0], used);
    return /[ |]/.test(inner) ? `Array<${inner}>` : `${inner}[]`;
  }
  if (t.name === "map") {
    arity(2);
    if (t.args[0].name !== "string") throw new BindingError("map keys must be strings");
    return `Record<string, ${tsType(t.args[1], used)}>`;
  }
  if (t.name === "option") {
    arity(1);
    const inner = tsType(t.args[0], used);
    return isNullable(t.args[0]) ? inner : `${inner} | null`;
  }
  if (!/^[A-Z]/.test(t.name)) throw new BindingError(`unknown type "${t.name}"`);
  arity(0);
  used.add(t.name);
  return t.name;
}

// ---- the export -------------------------------------------------------------------------------

export function camelCase(snake) {
  return snake.replace(/_+([a-z0-9])/g, (_, c) => c.toUpperCase());
}

function docComment(text, indent) {
  if (!text) return "";
  const lines = String(text).replaceAll("*/", "*\\/").split("\n");
  if (lines.length === 1) return `${indent}/** ${lines[0]} */\n`;
  return `${indent}/**\n${lines.map((l) => `${indent} * ${l}`.trimEnd()).join("\n")}\n${indent} */\n`;
}

function quoteKey(name) {
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) ? name : JSON.stringify(name);
}

function checkExport(doc) {
  if (!doc || typeof doc !== "object" || !Array.isArray(doc.commands) || !Array.isArray(doc.types))
    throw new BindingError('the export must be an object with "commands" and "types" lists');
  const seen = new Set();
  for (const c of doc.commands) {
    if (typeof c.name !== "string" || !/^[a-z][a-z0-9_]*$/.test(c.name))
      throw new BindingError(`bad command name ${JSON.stringify(c.name)}`);
    if (seen.has(c.name)) throw new BindingError(`command ${c.name} is exported twice`);
    seen.add(c.name);
    if (!Array.isArray(c.args) || typeof c.result !== "string" || typeof c.fallible !== "boolean")
      throw new BindingError(`command ${c.name} lacks args, result or fallible`);
  }
}

const kWindowLabel = /^[a-z][a-z0-9_-]*$/;

function checkWindows(windows) {
  if (!Array.isArray(windows) || windows.length === 0) throw new BindingError('the export must list the shell\'s "windows"');
  const seen = new Set();
  for (const w of windows) {
    if (!w || typeof w.label !== "string" || !kWindowLabel.test(w.label))
      throw new BindingError(`bad window label ${JSON.stringify(w?.label)}`);
    if (seen.has(w.label)) throw new BindingError(`window ${w.label} is exported twice`);
    seen.add(w.label);
  }
  return windows;
}

const kEventName = /^[A-Za-z0-9/:_-]+$/;

function checkEvents(events, labels) {
  if (events === undefined) return [];
  if (!Array.isArray(events)) throw new BindingError('the export\'s "events" must be a list');
  const seen = new Set();
  for (const e of events) {
    if (!e || typeof e.name !== "string" || !kEventName.test(e.name))
      throw new BindingError(`bad event name ${JSON.stringify(e?.name)}`);
    if (seen.has(e.name)) throw new BindingError(`event ${e.name} is exported twice`);
    seen.add(e.name);
    if (typeof e.payload !== "string") throw new BindingError(`event ${e.name} lacks its payload type`);
    if (e.target !== null && e.target !== undefined && typeof e.target !== "string")
      throw new BindingError(`event ${e.name} has a bad target`);
    if (typeof e.target === "string" && !labels.has(e.target))
      throw new BindingError(`event ${e.name} is addressed to "${e.target}", which is not a window of the shell`);
  }
  return events;
}

// "paste-outcome" -> "pasteOutcome", "log://log" -> "logLog".
export function listenerName(event) {
  const words = event.split(/[^A-Za-z0-9]+/).filter(Boolean);
  return words.map((w, i) => (i === 0 ? w : w[0].toUpperCase() + w.slice(1))).join("");
}

function eventsText(events, declared) {
  const used = new Set();
  const entries = events.map((e) => {
    const ts = tsType(parseType(e.payload), used);
    const where = e.target ? `To the window "${e.target}"; every listener of the name hears it.` : "To every window.";
    return { ...e, ts, comment: docComment(e.doc ? `${e.doc}\n${where}` : where, "  ") };
  });
  for (const name of used)
    if (name !== "JsonValue" && !declared.has(name)) throw new BindingError(`type ${name} is used but not exported`);
  const names = entries.map((e) => listenerName(e.name));
  const twice = names.find((n, i) => names.indexOf(n) !== i);
  if (twice) throw new BindingError(`two events share the listener name ${twice}`);
  const imports = [...used].filter((n) => n !== "JsonValue").sort();
  if (used.has("JsonValue")) imports.unshift("JsonValue");
  let text = kHeader.replace("command export", "command and event export").replace("after changing a command", "after changing a command or an event");
  text += `\nimport { listen, listenSafely, type ListenerLog, type ShellEvent, type Unlisten } from "../client/events";\n`;
  text += `import type { EventPayload } from "../client/event-catalogue";\n`;
  text += `import type { WindowLabel } from "./windows.generated";\n`;
  if (imports.length) text += `import type {\n${imports.map((n) => `  ${n},\n`).join("")}} from "./types.generated";\n`;
  text += `\n/** The events the back end sends to the pages, with their payloads (${entries.length}). */\nexport interface BackendEvents {\n`;
  for (const e of entries) text += `${e.comment}  ${JSON.stringify(e.name)}: ${e.ts};\n`;
  text += "}\n";
  text += `\n/** The same names at run time, in the back end's order. */\nexport const backendEventNames = [\n${entries.map((e) => `  ${JSON.stringify(e.name)},\n`).join("")}] as const satisfies readonly (keyof BackendEvents)[];\n`;
  text += `\n/** The window each event is addressed to; null: every window. */\nexport const backendEventTargets = {\n${entries.map((e) => `  ${JSON.stringify(e.name)}: ${e.target ? JSON.stringify(e.target) : "null"},\n`).join("")}} as const satisfies Record<keyof BackendEvents, WindowLabel | null>;\n`;
  text += `\nexport type BackendEventHandler<N extends keyof BackendEvents> = (event: ShellEvent<EventPayload<N>>) => void;\n`;
  text += `\nfunction listenerOf<N extends keyof BackendEvents>(name: N) {\n  return {\n    listen: (handler: BackendEventHandler<N>): Promise<Unlisten> => listen(name, handler),\n    listenSafely: (handler: BackendEventHandler<N>, log?: ListenerLog): (() => void) => listenSafely(name, handler, log),\n  };\n}\n`;
  text += `\n/** One typed listener pair per back-end event: \`listen\` resolves to its unlisten function, \`listenSafely\` returns a disposer at once. */\nexport const backendListeners = {\n`;
  entries.forEach((e, i) => {
    text += `  ${names[i]}: listenerOf(${JSON.stringify(e.name)}),\n`;
  });
  text += "} as const;\n";
  return text;
}

function windowsText(windows) {
  let text = kHeader.replace("command export", "export of its windows").replace("after changing a command", "after changing a window");
  text += `\n/** The shell's windows by label, in the order it creates them (${windows.length}). */\nexport const windowLabels = [\n`;
  for (const w of windows) text += `${docComment(w.doc, "  ")}  ${JSON.stringify(w.label)},\n`;
  text += "] as const;\n";
  text += `\n/** A window of the shell: the one name each window goes by in events, commands and the pages. */\nexport type WindowLabel = (typeof windowLabels)[number];\n`;
  return text;
}

// The commands in the front end's order; a command missing from either side is an error, so a
// new back-end command is placed deliberately.
function ordered(commands, order) {
  const byName = new Map(commands.map((c) => [c.name, c]));
  const names = [...order.called, ...order.uncalled];
  const missing = names.filter((n) => !byName.has(n));
  const unplaced = commands.map((c) => c.name).filter((n) => !names.includes(n));
  if (missing.length) throw new BindingError(`order.json names commands the back end does not export: ${missing.join(", ")}`);
  if (unplaced.length) throw new BindingError(`commands missing from tools/bindings/order.json: ${unplaced.join(", ")}`);
  if (new Set(names).size !== names.length) throw new BindingError("order.json names a command twice");
  return names.map((n) => byName.get(n));
}

function describeType(entry) {
  if (typeof entry === "string") return { name: entry, kind: "opaque" };
  if (!entry || typeof entry.name !== "string") throw new BindingError(`bad type entry ${JSON.stringify(entry)}`);
  const fields = entry.fields ?? entry.members;
  const stringVariants = Array.isArray(entry.variants) && entry.variants.every((v) => typeof v === "string");
  const values = entry.values ?? (stringVariants ? entry.variants : undefined);
  const kind =
    entry.kind ?? (fields ? "record" : values ? "enum" : entry.variants ? "union" : entry.type ? "alias" : "opaque");
  return { ...entry, kind, fields, values };
}

function fieldLines(fields, used, indent) {
  let out = "";
  for (const f of fields) {
    const key = f.key ?? f.name;
    if (typeof key !== "string") throw new BindingError(`bad field ${JSON.stringify(f)}`);
    out += docComment(f.doc, indent);
    out += `${indent}${quoteKey(key)}${f.optional ? "?" : ""}: ${tsType(parseType(f.type), used)};\n`;
  }
  return out;
}

function typeText(t, used) {
  const head = docComment(t.doc, "");
  switch (t.kind) {
    case "opaque":
      return `${head}// The back end exports this type's name without its members.\nexport type ${t.name} = JsonValue;\n`;
    case "record":
      return `${head}export interface ${t.name} {\n${fieldLines(t.fields ?? [], used, "  ")}}\n`;
    case "enum": {
      if (!Array.isArray(t.values) || t.values.length === 0) throw new BindingError(`enum ${t.name} has no values`);
      return `${head}export type ${t.name} = ${t.values.map((v) => JSON.stringify(v)).join(" | ")};\n`;
    }
    case "union": {
      const tag = t.tag ?? "kind";
      const variants = (t.variants ?? []).map(
        (v) => `  | {\n      ${quoteKey(tag)}: ${JSON.stringify(v.tag)};\n${fieldLines(v.fields ?? [], used, "      ")}    }`,
      );
      if (!variants.length) throw new BindingError(`union ${t.name} has no variants`);
      return `${head}export type ${t.name} =\n${variants.join("\n")};\n`;
    }
    case "alias":
      return `${head}export type ${t.name} = ${tsType(parseType(t.type), used)};\n`;
    default:
      throw new BindingError(`type ${t.name} has an unknown kind "${t.kind}"`);
  }
}

const kHeader =
  "// Generated by tools/bindings/generate.mjs from the back end's command export. Do not edit:\n" +
  "// after changing a command, run `npm run bindings` in web/.\n";

export function generate(doc, order) {
  checkExport(doc);
  const commands = ordered(doc.commands, order);
  const windows = checkWindows(doc.windows);
  const events = checkEvents(doc.events, new Set(windows.map((w) => w.label)));
  const types = doc.types.map(describeType);
  const declared = new Set(types.map((t) => t.name));

  // types.generated.ts
  const typeUsed = new Set();
  let typesText = `${kHeader}\nimport type { JsonValue } from "../client/json";\n\nexport type { JsonValue };\n`;
  for (const t of types) typesText += `\n${typeText(t, typeUsed)}`;
  for (const name of typeUsed)
    if (name !== "JsonValue" && !declared.has(name)) throw new BindingError(`type ${name} is used but not exported`);

  // commands.generated.ts
  const used = new Set();
  const body = [];
  const uncalled = new Set(order.uncalled);
  for (const c of commands) {
    const wrapper = camelCase(c.name);
    const params = c.args.map((a) => {
      const key = a.key ?? camelCase(a.name);
      const t = parseType(a.type);
      let ts = tsType(t, used);
      if (a.optional && !isNullable(t)) ts += " | null";
      return { key, ts };
    });
    const result = tsType(parseType(c.result), used);
    const call = c.fallible ? "callResult" : "callValue";
    const argObject = params.length ? `{ ${params.map((p) => p.key).join(", ")} }` : "{}";
    let text = "";
    if (uncalled.has(c.name) && c.name === order.uncalled[0]) text += "\n  // Nothing calls the wrappers below; they keep the object whole.\n";
    text += docComment(c.doc, "  ");
    text += `  ${wrapper}: (${params.map((p) => `${p.key}: ${p.ts}`).join(", ")}) =>\n`;
    text += `    ${call}<${result}>(${JSON.stringify(c.name)}, ${argObject}),\n`;
    body.push(text);
  }
  for (const name of used)
    if (name !== "JsonValue" && !declared.has(name)) throw new BindingError(`type ${name} is used but not exported`);
  const imports = [...used].filter((n) => n !== "JsonValue").sort();
  if (used.has("JsonValue")) imports.unshift("JsonValue");
  let commandsText = `${kHeader}\nimport { callResult, callValue } from "../client/invoke";\n`;
  if (imports.length) commandsText += `import type {\n${imports.map((n) => `  ${n},\n`).join("")}} from "./types.generated";\n`;
  commandsText += `\n/** The back end's commands, one wrapper each (${commands.length}). */\nexport const nativeCommands = {\n${body.join("")}} as const;\n`;
  commandsText += `\nexport type NativeCommands = typeof nativeCommands;\n`;
  commandsText += `\n/** The command names in wrapper order. */\nexport const nativeCommandNames = [\n${commands.map((c) => `  ${JSON.stringify(c.name)},\n`).join("")}] as const;\n`;

  const opaque = types.filter((t) => t.kind === "opaque").map((t) => t.name);
  return {
    files: {
      "commands.generated.ts": commandsText,
      "types.generated.ts": typesText,
      "events.generated.ts": eventsText(events, declared),
      "windows.generated.ts": windowsText(windows),
    },
    opaque,
    count: commands.length,
    events: events.length,
    windows: windows.length,
  };
}

// ---- command line -----------------------------------------------------------------------------

function main(argv) {
  const arg = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const check = argv.includes("--check");
  let text;
  if (arg("--run")) text = execFileSync(arg("--run"), { encoding: "utf8", maxBuffer: 64 << 20 });
  else if (arg("--export") === "-") text = readFileSync(0, "utf8");
  else if (arg("--export")) text = readFileSync(arg("--export"), "utf8");
  else throw new BindingError("usage: generate.mjs (--export FILE|- | --run PROGRAM) [--check]");
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new BindingError(`the export is not JSON: ${e.message}`);
  }
  const order = JSON.parse(readFileSync(join(here, "order.json"), "utf8"));
  const { files, opaque, count, events, windows } = generate(doc, order);
  const stale = [];
  for (const [name, content] of Object.entries(files)) {
    const path = join(outDir, name);
    let current = null;
    try {
      current = readFileSync(path, "utf8");
    } catch {
      current = null;
    }
    if (current === content) continue;
    if (check) stale.push(`web/src/bindings/${name}`);
    else {
      mkdirSync(outDir, { recursive: true });
      writeFileSync(path, content);
    }
  }
  if (stale.length) {
    process.stderr.write(
      `bindings: ${stale.join(", ")} differ from the back end's export; run \`npm run bindings\` in web/ and commit the result\n`,
    );
    return 1;
  }
  if (opaque.length)
    process.stderr.write(`bindings: ${opaque.length} types exported without members: ${opaque.join(", ")}\n`);
  process.stdout.write(`bindings: ${count} wrappers, ${events} events and ${windows} windows ${check ? "match the export" : "written"}\n`);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    if (!(e instanceof BindingError)) throw e;
    process.stderr.write(`bindings: ${e.message}\n`);
    process.exitCode = 1;
  }
}
