// The sign-in page and its control: the back end opens the browser and hands back a session.

import { useConvexAuth } from "convex/react";
import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Navigate } from "react-router";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { toasts } from "../app/toasts";
import { onboardingStarted, stepCompleted } from "../analytics/contract";
import { useAnalyticsStore } from "../analytics/activation";
import { TitleBar } from "../update/title-bar";
import { signOutFlags, useAuthStore } from "../stores/account";
import { usePermissionsStore } from "../stores/simple";
import { storeCentralSession } from "./session";

export const kSignInFailed = "We couldn't sign you in. Please try again.";
export const kSessionNotSaved =
  "You're signed in with Quorvane Labs, but Zarn couldn't save the session on this device. Please try again.";

/** One sign-in: the session stored, or the text to show. */
export async function signInOnce(): Promise<{ ok: true } | { ok: false; message: string }> {
  let result;
  try {
    result = await nativeCommands.startCentralSignIn(false);
  } catch (error) {
    logger.error("sign-in", "[sign-in] Native sign-in failed", error);
    return { ok: false, message: kSignInFailed };
  }
  if (result.status === "error") return { ok: false, message: result.error.trim() || kSignInFailed };
  const session = result.data as { kind?: unknown; authToken?: unknown; refreshToken?: unknown } | null;
  if (session?.kind !== "session" || typeof session.authToken !== "string" || typeof session.refreshToken !== "string")
    return { ok: false, message: kSignInFailed };
  try {
    await storeCentralSession({ authToken: session.authToken, refreshToken: session.refreshToken });
  } catch (error) {
    logger.error("sign-in", "[sign-in] Failed to store the Zarn session:", error);
    return { ok: false, message: kSessionNotSaved };
  }
  stepCompleted("signed_in");
  return { ok: true };
}

export function SignInControl() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Read (and cleared) once, when the control mounts.
  const [expiredAtMount] = useState(() => signOutFlags.takeSessionExpired());
  const [expiredNotice, setExpiredNotice] = useState(expiredAtMount);
  const running = useRef(false);

  const start = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    const outcome = await signInOnce();
    if (outcome.ok) return; // busy until the page navigates away
    running.current = false;
    setBusy(false);
    setExpiredNotice(false);
    setError(outcome.message);
    toasts.error(outcome.message);
  };

  useEffect(() => {
    if (!expiredAtMount) return;
    const t = setTimeout(() => void start(), 0);
    return () => clearTimeout(t);
  }, [expiredAtMount]);

  return (
    <div className="sign-in-control">
      {expiredNotice ? <p className="notice">Your session expired, so we're signing you back in.</p> : null}
      <button type="button" className="primary" disabled={busy} aria-busy={busy} onClick={() => void start()}>
        {busy ? "Waiting for your browser…" : "Sign in with Quorvane Labs"}
        {busy ? null : <ExternalLink aria-hidden size={16} />}
      </button>
      {error ? (
        <p role="alert" className="error">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function Component() {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const { isAuthenticated, isLoading } = useConvexAuth();
  useEffect(() => {
    if (signedIn || isAuthenticated || isLoading) return;
    if (useAnalyticsStore.getState().hasSentStep("signed_in")) onboardingStarted("signed_out");
    else if (!usePermissionsStore.getState().hasCompletedOnboarding) onboardingStarted("fresh_install");
  }, [signedIn, isAuthenticated, isLoading]);
  if (signedIn) return <Navigate to="/" replace />;
  return (
    <div className="screen">
      <TitleBar />
      <main className="sign-in">
        <img src="/zarn-icon.svg" alt="Zarn logo" width={64} height={64} />
        <h1>Sign in to Zarn</h1>
        {isLoading || isAuthenticated ? <p role="status">Signing you in…</p> : <SignInControl />}
      </main>
    </div>
  );
}
