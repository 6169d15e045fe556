import { invoke } from "./bridge";

/** The answer of a fallible wrapper: branch on `status`, never on `data` (which may be null). */
export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: string };

/**
 * The "result" form: a back-end failure resolves to {status: "error"} with its text; a failure of
 * the bridge itself (an Error of this page's runtime) still rejects.
 */
export async function callResult<T>(cmd: string, args: Record<string, unknown>): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: await invoke<T>(cmd, args) };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: typeof e === "string" ? e : String(e) };
  }
}

/** The "value" form, for commands that cannot fail: the value itself; every rejection propagates. */
export function callValue<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>(cmd, args);
}

/** Turns an error answer into a thrown Error carrying the back end's text, for callers that must stop. */
export function unwrap<T>(result: CommandResult<T>): T {
  if (result.status === "error") throw new Error(result.error);
  return result.data;
}
