// Ends, once after start, a remote dictation session that an earlier run of this desktop left
// open at the hosted backend. The desktop is known there by an instance id kept in the page's
// local storage.

import { useEffect, useRef } from "react";
import { useConvex, useConvexAuth, useQuery } from "convex/react";
import { logger } from "../bootstrap/logger";
import { hostedFunction } from "../hosted/hooks";

export const kInstanceIdKey = "zarn.remote-dictation.desktop-instance-id";

const getDesktopSession = hostedFunction<"query">("remoteDictation:getDesktopSession");
const stopSession = hostedFunction<"mutation">("remoteDictation:stop");

/** The stored instance id, trimmed, or a new one stored in its place. */
export function desktopInstanceId(storage: Pick<Storage, "getItem" | "setItem">, make: () => string = () => crypto.randomUUID()): string {
  let stored: string | null = null;
  try {
    stored = storage.getItem(kInstanceIdKey)?.trim() ?? null;
  } catch {
    // Storage refused: a fresh id for this page.
  }
  if (stored) return stored;
  const id = make();
  try {
    storage.setItem(kInstanceIdKey, id);
  } catch {
    // Kept for this page only.
  }
  return id;
}

/** The id of a session the query answered, if it answered one. */
export function sessionIdOf(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const { _id, id } = answer as { _id?: unknown; id?: unknown };
  const value = typeof _id === "string" ? _id : typeof id === "string" ? id : null;
  return value && value.trim() ? value : null;
}

export function RemoteDictationAutoStop() {
  const { isAuthenticated, isLoading } = useConvexAuth();
  const convex = useConvex();
  const instanceId = useRef<string | null>(null);
  instanceId.current ??= desktopInstanceId(window.localStorage);
  const live = isAuthenticated && !isLoading;
  const answer: unknown = useQuery(getDesktopSession, live ? { desktopInstanceId: instanceId.current } : "skip");
  // Once per page, whatever the query answers later.
  const stopped = useRef(false);
  useEffect(() => {
    const sessionId = sessionIdOf(answer);
    if (!live || !sessionId || stopped.current) return;
    stopped.current = true;
    convex
      .mutation(stopSession, { desktopInstanceId: instanceId.current, sessionId })
      .catch((e: unknown) => logger.warn("remote-dictation", "[remote-dictation] auto-stop failed", e));
  }, [answer, live, convex]);
  return null;
}
