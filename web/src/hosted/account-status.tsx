// The account the authentication library reports, shown by the windows with the hosted backend
// until their pages land.

import { useConvexAuth } from "convex/react";
import { useEffect } from "react";
import { setAccountSignedIn } from "./gate";
import { hostedFunction, useGatedQuery } from "./hooks";

const getCurrentUser = hostedFunction<"query">("users:getCurrent");

export function AccountStatus() {
  const { isAuthenticated, isLoading } = useConvexAuth();
  // Until the floating bar's own synchroniser lands, the library's answer is its account state.
  useEffect(() => setAccountSignedIn(isAuthenticated), [isAuthenticated]);
  const answer = useGatedQuery(getCurrentUser, {}) as { user?: { name?: string } } | null | undefined;
  const state = isLoading ? "loading" : isAuthenticated ? "signed-in" : "signed-out";
  return (
    <p className="account" data-auth={state} data-ph-mask>
      {answer?.user?.name ?? ""}
    </p>
  );
}
