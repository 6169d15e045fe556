// When a start has landed: the router has settled on a page of its own, past the launch gate.
// Work the first page does not draw (the analytics library, some 360 kB, and its recording) waits
// for that and a moment more, so that it does not compete with what the page loads and asks for.

import { paths } from "../ui/paths";

interface LandingState {
  initialized: boolean;
  navigation: { state: string };
  location: { pathname: string };
}

export interface LandingRouter {
  readonly state: LandingState;
  subscribe(listener: (state: LandingState) => void): () => void;
}

// The addresses a start passes through on its way to a page.
const kGatePaths = ["/", paths.launch, "/app.html"];

export function hasLanded(state: LandingState): boolean {
  return state.initialized && state.navigation.state === "idle" && !kGatePaths.includes(state.location.pathname);
}

/** Calls `run` once, `settleMs` after the router first lands; the returned function cancels. */
export function afterLanding(router: LandingRouter, settleMs: number, run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let unsubscribe: (() => void) | undefined;
  const land = () => {
    unsubscribe?.();
    unsubscribe = undefined;
    timer = setTimeout(run, settleMs);
  };
  if (hasLanded(router.state)) land();
  else
    unsubscribe = router.subscribe((state) => {
      if (hasLanded(state)) land();
    });
  return () => {
    unsubscribe?.();
    if (timer !== undefined) clearTimeout(timer);
  };
}
