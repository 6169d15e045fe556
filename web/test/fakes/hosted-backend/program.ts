// The fake hosted backend as a program of its own, for the native end-to-end tests: the fake on
// 127.0.0.1 with the fixtures, serving the key and certificate it is given, and the proxy that
// leads the deployment's host names to it.
//
//   node program.mjs --key KEY.pem --cert CERT.pem
//
// Once both listen it prints one line, {"port":…,"proxyPort":…}. Then each line on standard input
// is one request, answered by one line:
//   {"cmd":"session","subject":"u_ada"}               -> {"ok":true,"token":…,"refreshToken":…}
//   {"cmd":"insert","table":"clips","doc":{…}}         -> {"ok":true} (live queries see it)
//   {"cmd":"rows","table":"clips"}                      -> {"ok":true,"rows":[…]} (as stored now)
//   {"cmd":"objects","url":"https://127.0.0.1:…/bucket"} -> {"ok":true} (upload intents send the
//                                                          bytes there, not to objects.test)
//   {"cmd":"put","table":"clips","doc":{…}}            -> {"ok":true} (the document with its _id
//                                                          takes its fields, or it is added)
//   {"cmd":"live","refreshToken":"rt_…"}           -> {"ok":true,"live":…,"newest":…} (not yet
//                                                          spent; the last one handed out)
//   {"cmd":"received"}                                  -> {"ok":true,"paths":[…]} (functions called
//                                                          and queries subscribed, in order)
//   {"cmd":"table","table":"notes"}                     -> {"ok":true,"docs":[…]} (as stored now)
//   {"cmd":"stop"} and {"cmd":"start"}                  -> {"ok":true} (the deployment goes down,
//                                                          every connection ended, and comes back
//                                                          on its port with the same data and
//                                                          sessions; the proxy stays)
// It ends when standard input closes, or on SIGTERM.

import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { fixtures, functions } from "./functions";
import { DeploymentProxy } from "./proxy";
import { FakeHostedBackend, kDeploymentHosts, type Doc } from "./server";

function argument(name: string): string {
  const i = process.argv.indexOf(name);
  const value = i >= 0 ? process.argv[i + 1] : undefined;
  if (!value) throw new Error(`missing ${name}`);
  return value;
}

type Request = { cmd?: string; subject?: string; table?: string; doc?: Doc; refreshToken?: string; url?: string };

async function answer(backend: FakeHostedBackend, request: Request): Promise<Record<string, unknown>> {
  switch (request.cmd) {
    case "session":
      if (typeof request.subject !== "string") return { ok: false, error: "no subject" };
      return { ok: true, ...backend.signIn(request.subject) };
    case "insert": {
      if (typeof request.table !== "string" || typeof request.doc?._id !== "string") return { ok: false, error: "no table or document" };
      (backend.db[request.table] ??= []).push(request.doc);
      backend.publish();
      return { ok: true };
    }
    case "rows":
      if (typeof request.table !== "string") return { ok: false, error: "no table" };
      return { ok: true, rows: backend.db[request.table] ?? [] };
    case "objects":
      if (typeof request.url !== "string" || !/^https:\/\/127\.0\.0\.1:\d+\//.test(request.url)) return { ok: false, error: "no loopback https address" };
      backend.objectStoreUrl = request.url.replace(/\/+$/, "");
      return { ok: true };
    case "put": {
      if (typeof request.table !== "string" || typeof request.doc?._id !== "string") return { ok: false, error: "no table or document" };
      const table = (backend.db[request.table] ??= []);
      const found = table.find((d) => d._id === request.doc?._id);
      if (found) Object.assign(found, request.doc);
      else table.push(request.doc);
      backend.publish();
      return { ok: true };
    }
    case "live":
      return { ok: true, live: typeof request.refreshToken === "string" && backend.mint.isLive(request.refreshToken), newest: backend.mint.newest === request.refreshToken };
    case "received": {
      const paths = backend.received.flatMap((m) =>
        m.type === "ModifyQuerySet" ? (m.modifications as Array<{ type: string; udfPath?: string }>).filter((q) => q.type === "Add").map((q) => q.udfPath) : [m.udfPath],
      );
      return { ok: true, paths: paths.filter((p) => typeof p === "string") };
    }
    case "table":
      if (typeof request.table !== "string") return { ok: false, error: "no table" };
      return { ok: true, docs: backend.db[request.table] ?? [] };
    case "stop":
      await backend.stop();
      return { ok: true };
    case "start":
      await backend.start();
      return { ok: true };
    default:
      return { ok: false, error: `unknown request ${String(request.cmd)}` };
  }
}

async function main(): Promise<void> {
  const backend = new FakeHostedBackend(fixtures, functions, {
    key: readFileSync(argument("--key")),
    cert: readFileSync(argument("--cert")),
  });
  await backend.start();
  const proxy = new DeploymentProxy(kDeploymentHosts, () => backend.address.port);
  await proxy.start();
  const stop = async () => {
    await proxy.stop();
    await backend.stop();
    process.exit(0);
  };
  process.on("SIGTERM", () => void stop());
  process.stdout.write(`${JSON.stringify({ port: backend.address.port, proxyPort: proxy.port })}\n`);
  const lines = createInterface({ input: process.stdin });
  // One request at a time, answered in order.
  let queue = Promise.resolve();
  lines.on("line", (line) => {
    queue = queue.then(async () => {
      let reply: Record<string, unknown>;
      try {
        reply = await answer(backend, JSON.parse(line) as Request);
      } catch (e) {
        reply = { ok: false, error: String(e) };
      }
      process.stdout.write(`${JSON.stringify(reply)}\n`);
    });
  });
  lines.on("close", () => void stop());
}

main().catch((e: unknown) => {
  process.stderr.write(`fake hosted backend: ${String(e)}\n`);
  process.exit(1);
});
