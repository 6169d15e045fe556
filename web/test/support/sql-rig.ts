// The pages' SQL access for the front end's tests: the product's SQL core in a child program
// (tests/support/sql_rig.cpp) on a temporary database folder, answering "plugin:sql|..." for any
// number of page documents, and the back end's own connection (db_lock_holder.cpp) that runs its
// start-up schema and holds the write lock on demand.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

function program(env: string, name: string): string {
  const given = process.env[env];
  if (given) return given;
  const top = resolve(import.meta.dirname, "../../..");
  for (const tree of ["build/test", "build/ci", "build/asan"]) {
    const path = join(top, tree, "tests/support", name);
    if (existsSync(path)) return path;
  }
  throw new Error(`${name} is not built (build the target ${name}, or name it in ${env})`);
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/** Sees each SQL call of a page before the core does; may run something first (end the page, say). */
export type SqlTap = (owner: number, cmd: string, args: Record<string, unknown>) => void | Promise<void>;

export class SqlRig {
  readonly dir = mkdtempSync(join(tmpdir(), "zarn-sql-rig-"));
  private child: ChildProcessWithoutNullStreams;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private next = 1;
  tap: SqlTap | null = null;
  /** Every statement the pages ran, in order, with the page document that ran it. */
  readonly statements: Array<{ owner: number; cmd: string; query?: string }> = [];

  constructor() {
    this.child = spawn(program("ZARN_SQL_RIG", "zarn_sql_rig"), [this.dir], { stdio: "pipe" });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      // The core's log lines share the rig's output (a statement the library refuses is logged):
      // only the replies are JSON objects.
      if (!line.startsWith("{")) {
        process.stderr.write(line + "\n");
        return;
      }
      const reply = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; error?: unknown };
      const waiter = this.pending.get(reply.id);
      this.pending.delete(reply.id);
      if (reply.ok) waiter?.resolve(reply.value ?? null);
      else waiter?.reject(reply.error);
    });
    this.child.stderr.on("data", (d) => process.stderr.write(d));
  }

  private request(owner: number, cmd: string, payload?: Record<string, unknown>): Promise<unknown> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, owner, cmd, payload }) + "\n");
    });
  }

  /** The bridge's invoke of one page document: "plugin:sql|..." to the core, nothing else. */
  invokeFor(owner: number): Invoke {
    return async (cmd, args) => {
      const sub = cmd.startsWith("plugin:sql|") ? cmd.slice("plugin:sql|".length) : null;
      if (sub === null) throw `Command ${cmd} not found`;
      await this.tap?.(owner, sub, args);
      this.statements.push({ owner, cmd: sub, query: typeof args.query === "string" ? args.query : undefined });
      return this.request(owner, sub, args);
    };
  }

  /** The page document went away, as the shell reports it to the core. */
  end(owner: number): Promise<unknown> {
    return this.request(owner, "end");
  }

  async close(): Promise<void> {
    this.child.stdin.end();
    await new Promise((r) => this.child.once("exit", r));
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The back end's connection to the same file. */
export class BackEndConnection {
  private child: ChildProcessWithoutNullStreams;
  private replies: string[] = [];
  private waiters: Array<(line: string) => void> = [];

  constructor(dir: string) {
    this.child = spawn(program("ZARN_DB_LOCK_HOLDER", "zarn_db_lock_holder"), [dir], { stdio: "pipe" });
    createInterface({ input: this.child.stdout }).on("line", (text) => {
      if (!text.startsWith("> ")) return; // the back end's own log lines
      const line = text.slice(2);
      const waiter = this.waiters.shift();
      if (waiter) waiter(line);
      else this.replies.push(line);
    });
  }

  private async send(word: string, expected: string): Promise<void> {
    this.child.stdin.write(word + "\n");
    const line = this.replies.shift() ?? (await new Promise<string>((r) => this.waiters.push(r)));
    if (line !== expected) throw new Error(`back end ${word}: ${line}`);
  }

  /** The back end's start-up schema. */
  migrate = () => this.send("migrate", "ok");
  /** Takes the write lock, as a back-end transaction does. */
  lock = () => this.send("lock", "locked");
  unlock = () => this.send("unlock", "unlocked");

  async close(): Promise<void> {
    this.child.stdin.end();
    await new Promise((r) => this.child.once("exit", r));
  }
}
