// The query gate: a hosted query runs only while its own condition holds, the account state and
// the authentication library both say signed in, authentication is not loading, and the network
// is online.

import { useSyncExternalStore } from "react";
import { useConvexAuth } from "convex/react";

export interface GateInputs {
  condition: boolean;
  accountSignedIn: boolean;
  authenticated: boolean;
  authLoading: boolean;
  online: boolean;
}

export function gateOpen(g: GateInputs): boolean {
  return g.condition && g.accountSignedIn && g.authenticated && !g.authLoading && g.online;
}

// The account state's signed-in flag. The account store sets it; a subscriber re-renders on change.
let accountSignedIn = false;
const accountSubscribers = new Set<() => void>();

export function setAccountSignedIn(value: boolean): void {
  if (accountSignedIn === value) return;
  accountSignedIn = value;
  for (const s of accountSubscribers) s();
}

export function useAccountSignedIn(): boolean {
  return useSyncExternalStore(
    (cb) => {
      accountSubscribers.add(cb);
      return () => accountSubscribers.delete(cb);
    },
    () => accountSignedIn,
  );
}

function subscribeOnline(cb: () => void): () => void {
  window.addEventListener("online", cb);
  window.addEventListener("offline", cb);
  return () => {
    window.removeEventListener("online", cb);
    window.removeEventListener("offline", cb);
  };
}

export function useOnline(): boolean {
  return useSyncExternalStore(subscribeOnline, () => navigator.onLine);
}

export function useQueryGate(condition = true): boolean {
  const { isAuthenticated, isLoading } = useConvexAuth();
  return gateOpen({
    condition,
    accountSignedIn: useAccountSignedIn(),
    authenticated: isAuthenticated,
    authLoading: isLoading,
    online: useOnline(),
  });
}
