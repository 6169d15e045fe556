// Test builds only: the page tests reach the window's stores, query cache, logger and the
// authentication library's sign-out through window.__zarnTest. Release builds render nothing here.

import { useAuthActions } from "@convex-dev/auth/react";
import { useEffect } from "react";
import { exposeStores } from "../stores/test-probe";

function Probe() {
  const { signOut } = useAuthActions();
  useEffect(() => {
    exposeStores();
    Object.assign((window as unknown as { __zarnTest: object }).__zarnTest, { signOut });
  }, [signOut]);
  return null;
}

export function TestProbe() {
  return import.meta.env.MODE === "test" ? <Probe /> : null;
}
