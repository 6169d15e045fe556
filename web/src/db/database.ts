// The window's handle on "zarn.db": loaded on first use, migrated once by an initialisation that
// every early caller shares, and never closed. The window's writes go through one queue, so the
// pages never run two of their own writes at once; reads run beside it.

import { LocalDatabase, type Invoke } from "./local-database";
import { withLockRetryUsing, type RetryDeps } from "./lock-retry";
import { runSchemaLadder } from "./schema";

export interface DatabaseDeps extends RetryDeps {
  invoke: Invoke;
}

export interface DatabaseAccess {
  getDatabase(): Promise<LocalDatabase>;
  withLockRetry<T>(operation: () => Promise<T>, label?: string): Promise<T>;
  readWithRetry<T>(operation: () => Promise<T>): Promise<T>;
  enqueueWrite<T>(operation: () => Promise<T>, label?: string): Promise<T>;
}

export function createDatabaseAccess(deps: DatabaseDeps): DatabaseAccess {
  let handle: LocalDatabase | null = null;
  let initialisation: Promise<LocalDatabase> | null = null;
  let chain: Promise<unknown> = Promise.resolve();

  const withLockRetry = <T>(operation: () => Promise<T>, label?: string) =>
    withLockRetryUsing(deps, operation, label);

  // Each entry starts once the one before it settled, whatever its outcome.
  const queue = <T>(operation: () => Promise<T>): Promise<T> => {
    const run = chain.then(operation, operation);
    chain = run.catch(() => {});
    return run;
  };

  const enqueueWrite = <T>(operation: () => Promise<T>, label?: string) =>
    queue(() => withLockRetry(operation, label));

  const initialise = async (): Promise<LocalDatabase> => {
    const db = await LocalDatabase.load(deps.invoke);
    handle = db;
    // The ladder's statements retry one by one, so the entry itself is queued without a second retry.
    await queue(() => runSchemaLadder(db, withLockRetry));
    // The busy time-out first, so that the WAL pragma itself waits for the back end's writers.
    await enqueueWrite(() => db.execute("PRAGMA busy_timeout = 30000"), "busy_timeout");
    await enqueueWrite(() => db.execute("PRAGMA journal_mode = WAL"), "journal_mode");
    await enqueueWrite(() => db.execute("PRAGMA synchronous = NORMAL"), "synchronous");
    return db;
  };

  const getDatabase = (): Promise<LocalDatabase> => {
    if (handle && !initialisation) return Promise.resolve(handle);
    if (!initialisation) {
      initialisation = initialise().then(
        (db) => {
          initialisation = null;
          return db;
        },
        (error: unknown) => {
          // No handle survives a failed start: the next call loads and migrates again.
          handle = null;
          initialisation = null;
          throw error;
        },
      );
    }
    return initialisation;
  };

  return {
    getDatabase,
    withLockRetry,
    readWithRetry: (operation) => withLockRetry(operation, "read"),
    enqueueWrite,
  };
}
