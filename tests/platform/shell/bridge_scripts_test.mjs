// The page bridge and the error reporter run against a stand-in page: what they send to the
// back end is what a page's call or error becomes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";

const dir = process.env.ZARN_BRIDGE_DIR;

// A page with the shell's message handler; `answer` says what the back end replies.
function page(answer = () => ({ ok: true, value: null })) {
  const sent = [];
  const listeners = {};
  const window = {
    webkit: {
      messageHandlers: {
        zarn: {
          postMessage(text) {
            const message = JSON.parse(text);
            sent.push(message);
            return Promise.resolve(JSON.stringify(answer(message)));
          },
        },
      },
    },
    addEventListener(name, fn) {
      listeners[name] = fn;
    },
  };
  // The test's own built-ins, so values cross between the page and the test unchanged.
  const context = vm.createContext({
    window,
    btoa,
    atob,
    crypto,
    location: { href: "zarn-app://localhost/" },
    ArrayBuffer,
    Uint8Array,
    DataView,
    JSON,
    Object,
    Array,
    Map,
    Promise,
    Error,
    String,
  });
  return { window, sent, listeners, context };
}

function bridge(p, key = "k3y", label = "app", platform = linuxFacts()) {
  const script = readFileSync(join(dir, "ipc.js"), "utf8");
  vm.runInContext(`${script}(${JSON.stringify(key)},${JSON.stringify(label)},${JSON.stringify(platform)});`, p.context);
  return p.window.__ZARN_INTERNALS__;
}

function linuxFacts() {
  return {
    isMac: false,
    meetingsAvailable: true,
    caretDotAvailable: true,
    drawsWindowButtons: false,
    words: { command: "Ctrl", fileManager: "file manager", systemSettings: "Settings" },
  };
}

const bytesOf = (box) => Array.from(Buffer.from(box.__zarnBytesB64, "base64"));

test("a call carries the key, the command and the arguments", async () => {
  const p = page();
  const z = bridge(p);
  assert.equal(z.label, "app");
  await z.invoke("plugin:app|version", { a: 1 });
  assert.deepEqual(p.sent, [{ key: "k3y", cmd: "plugin:app|version", payload: { a: 1 } }]);
  assert.ok(Object.isFrozen(z));
});

test("a typed-array view sends only the bytes it shows", async () => {
  const p = page();
  const z = bridge(p);
  const buffer = new Uint8Array([9, 9, 1, 2, 3, 9, 9]).buffer;
  await z.invoke("raw", new Uint8Array(buffer, 2, 3));
  await z.invoke("member", { data: new Uint16Array(buffer, 2, 1), whole: buffer });
  await z.invoke("dataview", new DataView(buffer, 5, 2));
  assert.deepEqual(bytesOf(p.sent[0].payload), [1, 2, 3]);
  assert.deepEqual(bytesOf(p.sent[1].payload.data), [1, 2]);
  assert.deepEqual(bytesOf(p.sent[1].payload.whole), [9, 9, 1, 2, 3, 9, 9]);
  assert.deepEqual(bytesOf(p.sent[2].payload), [9, 9]);
});

test("answers resolve, byte boxes come back as bytes and errors reject", async () => {
  const p = page((m) =>
    m.cmd === "bytes"
      ? { ok: true, value: { __zarnBytesB64: Buffer.from([0, 255]).toString("base64") } }
      : m.cmd === "fails"
        ? { ok: false, error: "Command fails not found" }
        : { ok: true, value: { x: [1] } },
  );
  const z = bridge(p);
  assert.deepEqual(await z.invoke("value"), { x: [1] });
  assert.deepEqual(Array.from(await z.invoke("bytes")), [0, 255]);
  await assert.rejects(z.invoke("fails"), (e) => e === "Command fails not found");
});

test("a second bridge in the same page changes nothing", () => {
  const p = page();
  const first = bridge(p, "first", "main");
  const second = bridge(p, "second", "app");
  assert.equal(first, second);
  assert.equal(p.window.__ZARN_INTERNALS__.label, "main");
});

test("the platform facts reach the page as given and no page script can change them", () => {
  const p = page();
  const z = bridge(p);
  // The page's objects come from its own realm: compared by their JSON.
  const seen = () => JSON.parse(JSON.stringify(p.window.__ZARN_INTERNALS__.platform));
  assert.deepEqual(seen(), linuxFacts());
  assert.equal(z.platform, p.window.__ZARN_INTERNALS__.platform);
  vm.runInContext(
    `"use strict";
     for (const change of [
       () => { window.__ZARN_INTERNALS__.platform.drawsWindowButtons = true; },
       () => { window.__ZARN_INTERNALS__.platform.words.command = "⌘"; },
       () => { window.__ZARN_INTERNALS__.platform = {}; },
     ]) { try { change(); } catch {} }`,
    p.context,
  );
  assert.deepEqual(seen(), linuxFacts());
});

test("the error reporter sends an envelope and a breadcrumb for an uncaught error", async () => {
  const p = page();
  bridge(p, "k", "overlay");
  const script = readFileSync(join(dir, "error_reporter.js"), "utf8");
  vm.runInContext(`${script}("1.1.195");`, p.context);
  p.listeners.error({ error: new Error("boom"), message: "boom", filename: "f.js", lineno: 3, colno: 4 });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(
    p.sent.map((m) => m.cmd),
    ["plugin:sentry|envelope", "plugin:sentry|breadcrumb"],
  );
  const [header, item, event] = p.sent[0].payload.envelope.split("\n").map((l) => JSON.parse(l));
  assert.equal(header.event_id, event.event_id);
  assert.deepEqual(item, { type: "event" });
  assert.equal(event.release, "Zarn@1.1.195");
  assert.equal(event.exception.values[0].value, "boom");
  assert.equal(event.tags.desktop_window, "overlay");
  assert.equal(p.sent[1].payload.breadcrumb.message, "boom");
});
