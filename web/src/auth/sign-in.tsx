// The sign-in page and its control: the back end opens the browser and hands back a session.

import { useConvexAuth } from "convex/react";
import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Navigate } from "react-router";
import { nativeCommands } from "../bindings/commands.generated";
import { logger } from "../bootstrap/logger";
import { toasts } from "../ui/toasts";
import { onboardingStarted, stepCompleted } from "../analytics/contract";
import { useAnalyticsStore } from "../stores/activation";
import { TitleBar } from "../update/title-bar";
import { signOutFlags, useAuthStore } from "../stores/account";
import { usePermissionsStore } from "../stores/simple";
import { Button } from "../ui/button";
import { Spinner } from "../ui/spinner";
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
    <div className="flex w-full flex-col items-center gap-4">
      {expiredNotice ? <p className="text-body text-fg-muted">Your session expired, so we're signing you back in.</p> : null}
      <Button variant="primary" size="lg" className="w-full" busy={busy} onClick={() => void start()}>
        {busy ? "Waiting for your browser…" : "Sign in with Quorvane Labs"}
        {busy ? null : <ExternalLink aria-hidden size={16} />}
      </Button>
      {error ? (
        <p role="alert" className="w-full rounded-control bg-danger-tint px-3 py-2 text-small text-danger">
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
    <div className="fixed inset-0 flex flex-col">
      <TitleBar />
      <main className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-gutter pt-titlebar">
        <div className="my-auto flex w-full max-w-80 flex-col items-center py-12 text-center">
          <img src="/zarn-icon.svg" alt="Zarn logo" width={64} height={64} className="mb-6 size-16" />
          <h1 className="mb-8 text-display font-semibold tracking-tight text-fg">Sign in to Zarn</h1>
          {isLoading || isAuthenticated ? <Spinner label="Signing you in…" showLabel /> : <SignInControl />}
        </div>
      </main>
    </div>
  );
}
