// The lock-retry rule of the pages' database work: a write or read that meets a locked or busy
// database (the back end's connections write to the same file) is tried again after growing
// pauses; anything else reaches the caller unchanged.

export const kLockRetryAttempts = 6;
export const kLockRetryBaseMs = 75;
export const kLockRetryCapMs = 1200;
export const kLockRetryJitter = 0.15;

/** What the lock retry needs of the page: a pause, a random draw in [0, 1) and a log line. */
export interface RetryDeps {
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  warn: (message: string) => void;
}

const lockText = (text: string) => /database is locked/i.test(text) || /code:\s*5/i.test(text);

/** A lock or busy failure, as the shell's SQL access reports one (text or record). */
export function isLockError(error: unknown): boolean {
  if (typeof error === "string") return lockText(error);
  if (error === null || typeof error !== "object" || Array.isArray(error)) return false;
  const record = error as { message?: unknown; code?: unknown };
  if (typeof record.message === "string" && lockText(record.message)) return true;
  if (typeof record.code === "number") return record.code === 5;
  if (typeof record.code === "string") return ["5", "SQLITE_BUSY", "SQLITE_LOCKED"].includes(record.code.trim());
  return false;
}

/** The pause after failure number `i` (0 for the first): 75 · 2^i capped at 1200, up to 15 % longer. */
export function lockRetryDelay(i: number, r: number): number {
  const c = Math.min(kLockRetryBaseMs * 2 ** i, kLockRetryCapMs);
  return Math.round(c + r * kLockRetryJitter * c);
}

export async function withLockRetryUsing<T>(
  deps: RetryDeps,
  operation: () => Promise<T>,
  label = "unnamed-operation",
): Promise<T> {
  for (let i = 0; ; i++) {
    try {
      return await operation();
    } catch (error) {
      if (!isLockError(error) || i + 1 >= kLockRetryAttempts) throw error;
      const d = lockRetryDelay(i, deps.random());
      deps.warn(`[db] database locked during ${label}; retrying ${i + 2}/${kLockRetryAttempts} in ${d}ms`);
      await deps.sleep(d);
    }
  }
}
