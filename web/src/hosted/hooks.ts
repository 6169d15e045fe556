// Gated hosted queries: the query subscribes only while the gate is open.

import { useQuery } from "convex/react";
import { makeFunctionReference, type FunctionReference } from "convex/server";
import { useQueryGate } from "./gate";

/** A function named "module:function". */
export function hostedFunction<Type extends "query" | "mutation" | "action">(name: string) {
  if (!/^[A-Za-z0-9_/]+:[A-Za-z0-9_]+$/.test(name)) throw new Error(`Invalid hosted function name: ${name}`);
  return makeFunctionReference<Type>(name);
}

export function useGatedQuery<Result>(
  query: FunctionReference<"query", "public", Record<string, unknown>, Result>,
  args: Record<string, unknown>,
  condition = true,
): Result | undefined {
  const open = useQueryGate(condition);
  return useQuery(query, open ? args : "skip");
}
