// One loaded database of the shell's SQL access: load, execute, select and close by the address.
// Values are positional ($1, $2 ...) and always sent apart from the SQL text.

import { kDatabaseAddress, pluginCommands } from "../client/plugin-commands";

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type SqlValue = string | number | null;
export type SqlRow = Record<string, unknown>;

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
    return (Array.isArray(rows) ? rows : []) as T[];
  }

  async close(address: string = this.path): Promise<boolean> {
    return (await this.invoke(pluginCommands.sqlClose, { db: address })) === true;
  }
}
