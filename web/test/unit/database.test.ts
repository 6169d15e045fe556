import { describe, expect, it } from "vitest";
import { createDatabaseAccess } from "../../src/db/database";
import { LocalDatabase } from "../../src/db/local-database";
import { isLockError, lockRetryDelay, withLockRetryUsing } from "../../src/db/lock-retry";

// A lock retry whose pauses are recorded instead of waited.
function recorded(r = 0) {
  const waits: number[] = [];
  const warnings: string[] = [];
  return {
    waits,
    warnings,
    deps: { sleep: async (ms: number) => void waits.push(ms), random: () => r, warn: (m: string) => warnings.push(m) },
  };
}

// An operation that fails with `errors` in turn, then answers "done".
function failing(errors: unknown[]) {
  let calls = 0;
  return {
    op: async () => {
      if (calls < errors.length) throw errors[calls++];
      calls++;
      return "done";
    },
    calls: () => calls,
  };
}

describe("the lock test", () => {
  it.each([
    ["database is locked", true],
    ["(code: 5) database is locked", true],
    ["error returned from database: (CODE:517) busy snapshot", true],
    ["code:5", true],
    ["code: 6 table is full", false],
    [{ message: "Database Is Locked" }, true],
    [{ code: 5 }, true],
    [{ code: 6, message: "x" }, false],
    [{ code: " SQLITE_BUSY " }, true],
    [{ code: "SQLITE_LOCKED" }, true],
    [{ code: "5" }, true],
    [{ code: "SQLITE_FULL" }, false],
    [new Error("(code: 5) database is locked"), true],
    ["no such table: note_cache", false],
    [null, false],
    [["database is locked"], false],
    [5, false],
  ])("%j is a lock error: %s", (error, expected) => {
    expect(isLockError(error)).toBe(expected);
  });
});

describe("the lock retry", () => {
  it("returns the result after four lock errors with pauses of 75, 150, 300 and 600 ms, logging each", async () => {
    const { deps, waits, warnings } = recorded();
    const f = failing(Array(4).fill("(code: 5) database is locked"));
    await expect(withLockRetryUsing(deps, f.op, "upsertNoteCache")).resolves.toBe("done");
    expect(waits).toEqual([75, 150, 300, 600]);
    expect(warnings[0]).toBe("[db] database locked during upsertNoteCache; retrying 2/6 in 75ms");
    expect(warnings[3]).toBe("[db] database locked during upsertNoteCache; retrying 5/6 in 600ms");
  });

  it("passes the sixth lock error on after five pauses, the last capped at 1200 ms", async () => {
    const { deps, waits, warnings } = recorded();
    const errors = Array.from({ length: 7 }, (_, i) => `database is locked #${i + 1}`);
    const f = failing(errors);
    await expect(withLockRetryUsing(deps, f.op)).rejects.toBe("database is locked #6");
    expect(f.calls()).toBe(6);
    expect(waits).toEqual([75, 150, 300, 600, 1200]);
    expect(warnings[0]).toContain("during unnamed-operation;");
  });

  it("passes any other error on at once", async () => {
    const { deps, waits } = recorded();
    const f = failing(["UNIQUE constraint failed: note_cache.note_id"]);
    await expect(withLockRetryUsing(deps, f.op)).rejects.toMatch("UNIQUE");
    expect(waits).toEqual([]);
  });

  it("makes each pause up to 15 % longer, rounded to the millisecond", () => {
    expect([0, 1, 2, 3, 4, 5].map((i) => lockRetryDelay(i, 0.999))).toEqual([86, 172, 345, 690, 1380, 1380]);
    expect(lockRetryDelay(0, 0.5)).toBe(81);
  });
});

describe("the write queue", () => {
  it("runs writes one after another, and a failed write does not stop the ones behind it", async () => {
    const access = createDatabaseAccess({ invoke: async () => null, ...recorded().deps });
    const log: string[] = [];
    let running = 0;
    const write = (name: string, ms: number, fail = false) =>
      access.enqueueWrite(async () => {
        running++;
        expect(running).toBe(1);
        log.push(`start ${name}`);
        await new Promise((r) => setTimeout(r, ms));
        log.push(`end ${name}`);
        running--;
        if (fail) throw `${name} failed`;
        return name;
      }, name);
    const results = await Promise.allSettled([write("a", 20), write("b", 5, true), write("c", 1)]);
    expect(results.map((r) => (r.status === "fulfilled" ? r.value : r.reason))).toEqual(["a", "b failed", "c"]);
    expect(log).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
  });
});

describe("the rows of a select", () => {
  it("read a blob's base64 object into its bytes and leave every other value as it came", async () => {
    const answer = [
      { b: { $blob: "AP8Q" }, e: { $blob: "" }, t: "AP8Q", n: 2.5, z: null },
      { b: null, e: { other: 1 }, t: "{\"$blob\":\"AP8Q\"}", n: 0, z: null },
    ];
    const db = await LocalDatabase.load(async (cmd) => (cmd === "plugin:sql|load" ? "sqlite:zarn.db" : answer));
    const [first, second] = await db.select<Record<string, unknown>>("SELECT b, e, t, n, z FROM x");
    expect(first.b).toBeInstanceOf(Uint8Array);
    expect(Array.from(first.b as Uint8Array)).toEqual([0, 255, 16]);
    expect(Array.from(first.e as Uint8Array)).toEqual([]);
    expect([first.t, first.n, first.z]).toEqual(["AP8Q", 2.5, null]);
    expect(second).toEqual(answer[1]);
  });
});
