// A fake of the hosted backend on loopback: it speaks the client library's sync protocol over a
// TLS WebSocket (and its HTTP function calls), so the real client and its authentication provider
// run unmodified in the page. In-memory tables from fixtures, live query updates to every
// connection after a mutation, minted session tokens, injected errors and latency, and a stop
// and restart on the same port.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { WebSocketServer, type WebSocket } from "ws";
import { TokenMint } from "./tokens";

export type Doc = Record<string, unknown> & { _id: string };
export type Tables = Record<string, Doc[]>;

export interface Ctx {
  db: Tables;
  /** The signed-in subject, or null. */
  identity: string | null;
  backend: FakeHostedBackend;
}

export type HostedFunction = (ctx: Ctx, args: Record<string, unknown>) => unknown;

export interface Functions {
  queries: Record<string, HostedFunction>;
  mutations: Record<string, HostedFunction>;
  actions: Record<string, HostedFunction>;
}

/** A failure the fake answers once for a function: its message and the data callers read. */
export interface InjectedFailure {
  message: string;
  data?: unknown;
}

interface Connection {
  ws: WebSocket;
  queries: Map<number, { udfPath: string; args: Record<string, unknown>; last?: string }>;
  querySet: number;
  identity: number;
  sent: { querySet: number; identity: number; ts: bigint };
  subject: string | null;
}

export class FunctionError extends Error {
  constructor(
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
  }
}

function u64(ts: bigint): string {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(ts);
  return b.toString("base64");
}

// One self-signed certificate per run for the deployment's host names.
function certificate(hosts: string[]): { key: Buffer; cert: Buffer } {
  const dir = mkdtempSync(join(tmpdir(), "zarn-fake-hosted-"));
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", `/CN=${hosts[0]}`,
    "-addext", `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(",")}`,
  ], { stdio: "ignore" });
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

const kStatusUdfFailed = 560;

/** The deployment's and the site's host names, as the front end's build names them. */
export const kDeploymentHosts = ["zarn.convex.cloud", "api.zarn.ai"];

/** The key and certificate the fake serves; a fresh self-signed pair when none is given. */
export interface TlsMaterial {
  key: Buffer;
  cert: Buffer;
}

export class FakeHostedBackend {
  readonly mint = new TokenMint();
  db: Tables;
  /** Every message a client sent, in order. */
  readonly received: Array<Record<string, unknown>> = [];
  latencyMs = 0;
  /** Where the upload intents send the bytes: the base of their signed and stored addresses. */
  objectStoreUrl = "https://objects.test";
  /** Extra latency of one mutation or action, by its path ("module:function"). */
  readonly functionLatencyMs = new Map<string, number>();
  private failures = new Map<string, InjectedFailure[]>();
  private connections = new Set<Connection>();
  private ts = 1n;
  private server?: Server;
  private wss?: WebSocketServer;
  private readonly tls: TlsMaterial;
  private port = 0;
  /** Answers of the site's plain HTTP routes: path -> status and body. */
  readonly routes = new Map<string, { status: number; body: unknown }>();
  readonly routeHits = new Map<string, number>();

  constructor(
    private readonly fixtures: Tables,
    private readonly functions: Functions,
    tls?: TlsMaterial,
  ) {
    this.db = structuredClone(fixtures);
    this.tls = tls ?? certificate([...kDeploymentHosts, "localhost"]);
  }

  get address(): { port: number } {
    return { port: this.port };
  }

  async start(): Promise<void> {
    const server = createServer({ key: this.tls.key, cert: this.tls.cert }, (req, res) => void this.http(req, res));
    const wss = new WebSocketServer({ noServer: true });
    server.on("upgrade", (req, socket, head) => {
      if (!req.url?.match(/^\/api\/[^/]+\/sync$/)) return socket.destroy();
      wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
    });
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(this.port, "127.0.0.1", () => resolve());
    });
    this.port = (server.address() as AddressInfo).port;
    this.server = server;
    this.wss = wss;
  }

  /** Ends every connection and stops listening, as a crashed deployment would. */
  async stop(): Promise<void> {
    for (const c of this.connections) c.ws.terminate();
    this.connections.clear();
    await new Promise<void>((r) => (this.wss ? this.wss.close(() => r()) : r()));
    await new Promise<void>((r) => (this.server ? this.server.close(() => r()) : r()));
    this.server?.closeAllConnections();
    this.server = undefined;
  }

  /** The tables back to their fixtures; forgotten failures and latency. */
  reset(): void {
    this.db = structuredClone(this.fixtures);
    this.failures.clear();
    this.latencyMs = 0;
    this.objectStoreUrl = "https://objects.test";
    this.functionLatencyMs.clear();
    this.received.length = 0;
    this.routes.clear();
    this.routeHits.clear();
  }

  failNext(udfPath: string, failure: InjectedFailure): void {
    const list = this.failures.get(udfPath) ?? [];
    list.push(failure);
    this.failures.set(udfPath, list);
  }

  /** A session token pair for a user, as sign-in would give. */
  signIn(subject: string, lifetimeSeconds?: number): { token: string; refreshToken: string } {
    return { token: this.mint.session(subject, lifetimeSeconds), refreshToken: this.mint.refreshToken(subject) };
  }

  connectionCount(): number {
    return this.connections.size;
  }

  /** Re-runs every subscribed query and sends what changed. */
  publish(): void {
    for (const c of this.connections) this.transition(c);
  }

  private async delay(): Promise<void> {
    if (this.latencyMs > 0) await new Promise((r) => setTimeout(r, this.latencyMs));
  }

  private run(kind: keyof Functions, udfPath: string, args: Record<string, unknown>, identity: string | null): unknown {
    const path = udfPath.replace(/\.js:/, ":").replace(/:default$/, "");
    const failure = this.failures.get(path)?.shift();
    if (failure) throw new FunctionError(failure.message, failure.data);
    const fn = this.functions[kind][path];
    if (!fn) throw new FunctionError(`Could not find public function for '${path}'`);
    return fn({ db: this.db, identity, backend: this }, args);
  }

  private accept(ws: WebSocket): void {
    const c: Connection = { ws, queries: new Map(), querySet: 0, identity: 0, sent: { querySet: 0, identity: 0, ts: 0n }, subject: null };
    this.connections.add(c);
    ws.on("close", () => this.connections.delete(c));
    ws.on("message", (data) => {
      let message: Record<string, unknown>;
      try {
        message = JSON.parse(String(data));
      } catch {
        return ws.close(1002, "malformed message");
      }
      this.received.push(message);
      void this.delay().then(() => this.onMessage(c, message));
    });
  }

  private send(c: Connection, message: unknown): void {
    if (c.ws.readyState === c.ws.OPEN) c.ws.send(JSON.stringify(message));
  }

  private onMessage(c: Connection, m: Record<string, unknown>): void {
    switch (m.type) {
      case "Connect":
        c.queries.clear();
        c.querySet = 0;
        c.identity = 0;
        c.sent = { querySet: 0, identity: 0, ts: 0n };
        c.subject = null;
        return;
      case "ModifyQuerySet": {
        for (const mod of m.modifications as Array<Record<string, unknown>>) {
          if (mod.type === "Add")
            c.queries.set(mod.queryId as number, { udfPath: String(mod.udfPath), args: ((mod.args as unknown[])[0] ?? {}) as Record<string, unknown> });
          else if (mod.type === "Remove") c.queries.delete(mod.queryId as number);
        }
        c.querySet = m.newVersion as number;
        return this.transition(c);
      }
      case "Authenticate": {
        const baseVersion = m.baseVersion as number;
        if (m.tokenType === "User") {
          const verdict = this.mint.verify(String(m.value));
          if ("error" in verdict) {
            return this.send(c, { type: "AuthError", error: verdict.error, baseVersion, authUpdateAttempted: true });
          }
          c.subject = verdict.subject;
        } else {
          c.subject = null;
        }
        c.identity = baseVersion + 1;
        return this.transition(c);
      }
      case "Mutation": {
        const requestId = m.requestId;
        const extra = this.functionLatencyMs.get(String(m.udfPath).replace(/\.js:/, ":").replace(/:default$/, ""));
        if (extra && !m.delayed) {
          void new Promise((r) => setTimeout(r, extra)).then(() => this.onMessage(c, { ...m, delayed: true }));
          return;
        }
        try {
          const result = this.run("mutations", String(m.udfPath), ((m.args as unknown[])[0] ?? {}) as Record<string, unknown>, c.subject);
          this.ts++;
          this.send(c, { type: "MutationResponse", requestId, success: true, result: result ?? null, ts: u64(this.ts), logLines: [] });
          this.publish();
        } catch (e) {
          this.send(c, { type: "MutationResponse", requestId, ...this.failureOf(e), logLines: [] });
        }
        return;
      }
      case "Action": {
        const requestId = m.requestId;
        try {
          const result = this.run("actions", String(m.udfPath), ((m.args as unknown[])[0] ?? {}) as Record<string, unknown>, c.subject);
          this.send(c, { type: "ActionResponse", requestId, success: true, result: result ?? null, logLines: [] });
        } catch (e) {
          this.send(c, { type: "ActionResponse", requestId, ...this.failureOf(e), logLines: [] });
        }
        return;
      }
      default:
        return;
    }
  }

  private failureOf(e: unknown): { success: false; result: string; errorData?: unknown } {
    if (e instanceof FunctionError) return { success: false, result: e.message, ...(e.data !== undefined ? { errorData: e.data } : {}) };
    return { success: false, result: String(e) };
  }

  private transition(c: Connection): void {
    const modifications: unknown[] = [];
    for (const [queryId, q] of c.queries) {
      let mod: Record<string, unknown>;
      try {
        const value = this.run("queries", q.udfPath, q.args, c.subject) ?? null;
        mod = { type: "QueryUpdated", queryId, value, logLines: [], journal: null };
      } catch (e) {
        const f = this.failureOf(e);
        mod = { type: "QueryFailed", queryId, errorMessage: f.result, logLines: [], journal: null, ...(f.errorData !== undefined ? { errorData: f.errorData } : {}) };
      }
      const text = JSON.stringify(mod);
      if (q.last === text) continue;
      q.last = text;
      modifications.push(mod);
    }
    const end = { querySet: c.querySet, identity: c.identity, ts: this.ts };
    const same = end.querySet === c.sent.querySet && end.identity === c.sent.identity && end.ts === c.sent.ts;
    if (same && modifications.length === 0) return;
    this.send(c, {
      type: "Transition",
      startVersion: { querySet: c.sent.querySet, identity: c.sent.identity, ts: u64(c.sent.ts) },
      endVersion: { querySet: end.querySet, identity: end.identity, ts: u64(end.ts) },
      modifications,
    });
    c.sent = end;
  }

  // The function calls over HTTP (the authentication library's unauthenticated sign-in) and the
  // site's plain routes.
  private async http(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const origin = req.headers.origin ?? "*";
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Access-Control-Allow-Headers", "Content-Type, Convex-Client, Authorization");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    if (req.method === "OPTIONS") return void res.writeHead(204).end();
    const url = new URL(req.url ?? "/", "https://fake");
    const route = this.routes.get(url.pathname);
    if (route) {
      this.routeHits.set(url.pathname, (this.routeHits.get(url.pathname) ?? 0) + 1);
      res.writeHead(route.status, { "Content-Type": "application/json" });
      return void res.end(JSON.stringify(route.body));
    }
    if (req.method !== "POST" || !/^\/api\/(action|mutation|query)$/.test(url.pathname)) return void res.writeHead(404).end();
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    await this.delay();
    const body = JSON.parse(Buffer.concat(chunks).toString()) as { path: string; args: unknown[] };
    this.received.push({ type: "Http", path: url.pathname, udfPath: body.path, args: body.args });
    const kind = url.pathname.endsWith("action") ? "actions" : url.pathname.endsWith("mutation") ? "mutations" : "queries";
    const auth = req.headers.authorization?.replace(/^Bearer /, "");
    const verdict = auth ? this.mint.verify(auth) : undefined;
    const identity = verdict && "subject" in verdict ? verdict.subject : null;
    try {
      const value = this.run(kind, body.path, (body.args[0] ?? {}) as Record<string, unknown>, identity);
      if (kind === "mutations") {
        this.ts++;
        this.publish();
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ status: "success", value: value ?? null, logLines: [] }));
    } catch (e) {
      const f = this.failureOf(e);
      res.writeHead(kStatusUdfFailed, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ status: "error", errorMessage: f.result, errorData: f.errorData, logLines: [] }));
    }
  }
}
