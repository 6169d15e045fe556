// One loaded database of the shell's SQL access: load, execute, select and close by the address.
// Values are positional ($1, $2 ...) and always sent apart from the SQL text.

import { kDatabaseAddress, pluginCommands } from "../client/plugin-commands";

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type SqlValue = string | number | null;
export type SqlRow = Record<string, unknown>;

/**
 * A row value as the shell's SQL access answers it: a blob comes as {"$blob": its base64 text}
 * (a text is always a string, so an object can be nothing else) and is read here into its bytes.
 */
export function decodeSqlValue(value: unknown): unknown {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return value;
  const base64 = (value as { $blob?: unknown }).$blob;
  if (typeof base64 !== "string") return value;
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function decodeRow(row: unknown): unknown {
  if (row === null || typeof row !== "object" || Array.isArray(row)) return row;
  const entries = Object.entries(row as SqlRow);
  if (!entries.some(([, v]) => v !== null && typeof v === "object")) return row;
  return Object.fromEntries(entries.map(([k, v]) => [k, decodeSqlValue(v)]));
}

export interface ExecuteAnswer {
  lastInsertId: number;
  rowsAffected: number;
}

export class LocalDatabase {
  private constructor(
    private readonly invoke: Invoke,
    readonly path: string,
  ) {}

  static async load(invoke: Invoke, address: string = kDatabaseAddress): Promise<LocalDatabase> {
    const path = await invoke(pluginCommands.sqlLoad, { db: address });
    return new LocalDatabase(invoke, typeof path === "string" ? path : address);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<ExecuteAnswer> {
    const answer = await this.invoke(pluginCommands.sqlExecute, { db: this.path, query, values });
    const [rowsAffected, lastInsertId] = Array.isArray(answer) ? answer : [0, 0];
    return { lastInsertId: Number(lastInsertId ?? 0), rowsAffected: Number(rowsAffected ?? 0) };
  }

  async select<T = SqlRow>(query: string, values: SqlValue[] = []): Promise<T[]> {
    const rows = await this.invoke(pluginCommands.sqlSelect, { db: this.path, query, values });
    return (Array.isArray(rows) ? rows.map(decodeRow) : []) as T[];
  }

  async close(address: string = this.path): Promise<boolean> {
    return (await this.invoke(pluginCommands.sqlClose, { db: address })) === true;
  }
}
