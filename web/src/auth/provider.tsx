// The hosted-backend provider of the windows that use it: the query cache, the window's client and
// the authentication library over the back end's token store, behind the provider gate.

import type { ReactNode } from "react";
import { AuthProviderGate } from "./provider-gate";

export function HostedBackendProvider({ children, remountOnAuthBroadcast }: { children: ReactNode; remountOnAuthBroadcast?: boolean }) {
  return <AuthProviderGate remountOnAuthBroadcast={remountOnAuthBroadcast}>{children}</AuthProviderGate>;
}
