// Bringing a new value into a read-only editor by touching only the blocks that changed, so a
// note that someone else edits keeps the reader's place.

export const kMaxLcsCells = 40000;

export type PatchEdit<T> = { op: "remove"; at: number } | { op: "insert"; at: number; node: T } | { op: "replace"; at: number; node: T };
export type PatchPlan<T> = { kind: "all" } | { kind: "edits"; edits: PatchEdit<T>[] };

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/**
 * The edits that turn `before` into `after`, applied in order. `replaceAll` when the editor held
 * local changes or the block count moved since the last value brought in.
 */
export function planPatch<T>(before: readonly T[], after: readonly T[], { replaceAll = false, maxCells = kMaxLcsCells } = {}): PatchPlan<T> {
  if (replaceAll) return { kind: "all" };
  let head = 0;
  while (head < before.length && head < after.length && deepEqual(before[head], after[head])) head++;
  let tail = 0;
  while (tail < before.length - head && tail < after.length - head && deepEqual(before[before.length - 1 - tail], after[after.length - 1 - tail])) tail++;
  const oldMid = before.slice(head, before.length - tail);
  const newMid = after.slice(head, after.length - tail);
  const edits: PatchEdit<T>[] = [];
  if (oldMid.length === 0 && newMid.length === 0) return { kind: "edits", edits };
  if (oldMid.length * newMid.length <= maxCells) {
    for (const e of lcsEdits(oldMid, newMid)) edits.push({ ...e, at: e.at + head });
    return { kind: "edits", edits };
  }
  if (oldMid.length === newMid.length) {
    newMid.forEach((node, i) => {
      if (!deepEqual(oldMid[i], node)) edits.push({ op: "replace", at: head + i, node });
    });
    return { kind: "edits", edits };
  }
  for (let i = 0; i < oldMid.length; i++) edits.push({ op: "remove", at: head });
  newMid.forEach((node, i) => edits.push({ op: "insert", at: head + i, node }));
  return { kind: "edits", edits };
}

// Keeps the blocks of the longest common subsequence, each weighted by the length of its JSON so a
// long unchanged block is kept before several short ones.
function lcsEdits<T>(a: readonly T[], b: readonly T[]): PatchEdit<T>[] {
  const n = a.length;
  const m = b.length;
  const weight = a.map((x) => JSON.stringify(x)?.length ?? 1);
  const keys = b.map((x) => JSON.stringify(x));
  const table = Array.from({ length: n + 1 }, () => new Float64Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    const ka = JSON.stringify(a[i]);
    for (let j = m - 1; j >= 0; j--) {
      const keep = ka === keys[j] && deepEqual(a[i], b[j]) ? weight[i] + table[i + 1][j + 1] : -1;
      table[i][j] = Math.max(keep, table[i + 1][j], table[i][j + 1]);
    }
  }
  const edits: PatchEdit<T>[] = [];
  let i = 0;
  let j = 0;
  let at = 0;
  while (i < n || j < m) {
    if (i < n && j < m && JSON.stringify(a[i]) === keys[j] && deepEqual(a[i], b[j]) && table[i][j] === weight[i] + table[i + 1][j + 1]) {
      i++;
      j++;
      at++;
    } else if (j < m && (i === n || table[i][j + 1] >= table[i + 1][j])) {
      edits.push({ op: "insert", at, node: b[j] });
      j++;
      at++;
    } else {
      edits.push({ op: "remove", at });
      i++;
    }
  }
  return edits;
}

/** The edits applied to a plain list, as the editor applies them to its blocks. */
export function applyEdits<T>(blocks: readonly T[], edits: readonly PatchEdit<T>[]): T[] {
  const out = [...blocks];
  for (const e of edits) {
    if (e.op === "remove") out.splice(e.at, 1);
    else if (e.op === "insert") out.splice(e.at, 0, e.node);
    else out[e.at] = e.node;
  }
  return out;
}
