// The note's content signature: its title and a 32-bit FNV-1a hash of its structure, so the page
// rebuilds what it shows only when the content really changed.

const kOffsetBasis = 2166136261;
const kPrime = 16777619;
const remembered = new WeakMap<object, number>();

function fnv(hash: number, text: string): number {
  let h = hash;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, kPrime) >>> 0;
  }
  return h;
}

export function structuralHash(value: unknown): number {
  if (value === null) return fnv(kOffsetBasis, "null");
  if (value === undefined) return fnv(kOffsetBasis, "undefined");
  const kind = typeof value;
  if (kind === "boolean" || kind === "number" || kind === "string") return fnv(kOffsetBasis, `${kind}:${String(value)}`);
  if (kind !== "object") return fnv(kOffsetBasis, kind);
  const object = value as object;
  const known = remembered.get(object);
  if (known !== undefined) return known;
  let h: number;
  if (Array.isArray(object)) {
    h = fnv(kOffsetBasis, "array");
    for (const item of object) h = fnv(h, structuralHash(item).toString(36));
  } else {
    h = fnv(kOffsetBasis, "object");
    const record = object as Record<string, unknown>;
    for (const key of Object.keys(record).sort()) {
      h = fnv(h, key);
      h = fnv(h, structuralHash(record[key]).toString(36));
    }
  }
  remembered.set(object, h);
  return h;
}

export function getNoteContentSignature(title: string, content: unknown): string {
  return `${title}:${structuralHash(content).toString(36)}`;
}
