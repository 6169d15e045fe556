// Serves a build of the front end as the shell serves it: the shell's own base policy (printed by
// zarn_print_policy), a fresh nonce for every placeholder of every HTML response, and the digests
// of every script chunk and of each document's inline scripts.

import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, relative, resolve } from "node:path";

const kTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
};

const web = resolve(import.meta.dirname, "../..");

/** The shell's base policy. */
export function shellPolicy(): string {
  const program = process.env.ZARN_PRINT_POLICY ?? resolve(web, "../build/test/tests/e2e/frontend_smoke/zarn_print_policy");
  if (!existsSync(program))
    throw new Error(`${program} is missing: build it with \`cmake --build --preset test --target zarn_print_policy\``);
  return execFileSync(program, { encoding: "utf8" }).trim();
}

const sha256 = (text: string | Buffer) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

function inlineScriptDigests(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) if (!/\ssrc=/.test(m[1])) out.push(sha256(m[2]));
  return out;
}

function withSources(policy: string, directive: string, sources: string[]): string {
  const parts = policy.split(";").map((p) => p.trim()).filter(Boolean);
  const i = parts.findIndex((p) => p.split(" ")[0] === directive);
  if (i >= 0) parts[i] = [parts[i], ...sources].join(" ");
  else parts.push([directive, ...sources].join(" "));
  return parts.map((p) => `${p};`).join(" ");
}

export class PageServer {
  private server?: Server;
  private readonly assets = new Map<string, Buffer>();
  private readonly scriptDigests: string[] = [];
  readonly policy: string;

  constructor(readonly root = resolve(web, "test-dist")) {
    if (!existsSync(join(root, "app.html"))) throw new Error(`${root} has no build: run \`npm run build:test\``);
    this.policy = shellPolicy();
    for (const f of files(root)) {
      const body = readFileSync(f);
      const key = `/${relative(root, f).replaceAll("\\", "/")}`;
      this.assets.set(key, body);
      if (key.endsWith(".js")) this.scriptDigests.push(sha256(body));
    }
    this.scriptDigests.sort();
  }

  url = "";

  async start(): Promise<string> {
    this.server = createServer((req, res) => {
      // As the shell looks documents up: the application window's document is the last resort.
      const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname).replace(/\/$/, "") || "/app.html";
      const key = [path, `${path}.html`, `${path}/index.html`, "/app.html"].find((k) => this.assets.has(k))!;
      let body: Buffer | string = this.assets.get(key)!;
      const ext = key.slice(key.lastIndexOf("."));
      const headers: Record<string, string> = { "Content-Type": kTypes[ext] ?? "application/octet-stream", "Cache-Control": "no-store" };
      if (ext === ".html") {
        const scripts: string[] = [];
        const styles: string[] = [];
        let html = body.toString();
        const fill = (placeholder: string, into: string[]) => {
          html = html.replaceAll(placeholder, () => {
            const nonce = randomBytes(8).readBigUInt64LE().toString();
            into.push(`'nonce-${nonce}'`);
            return nonce;
          });
        };
        fill("__ZARN_SCRIPT_NONCE__", scripts);
        fill("__ZARN_STYLE_NONCE__", styles);
        const digests = inlineScriptDigests(body.toString());
        headers["Content-Security-Policy"] = withSources(
          withSources(this.policy, "script-src", [...scripts, ...this.scriptDigests, ...digests]),
          "style-src",
          styles,
        );
        body = html;
      }
      res.writeHead(200, headers).end(body);
    });
    await new Promise<void>((r) => this.server!.listen(0, "127.0.0.1", () => r()));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this.url;
  }

  async stop(): Promise<void> {
    await new Promise<void>((r) => (this.server ? this.server.close(() => r()) : r()));
  }
}
