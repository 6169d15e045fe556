import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterLanding, hasLanded, type LandingRouter } from "../../src/app/landing";

type State = LandingRouter["state"];
const at = (pathname: string, navigation = "idle", initialized = true): State => ({ initialized, navigation: { state: navigation }, location: { pathname } });

// A router whose state the test moves on, as navigations would.
function fakeRouter(first: State) {
  const listeners = new Set<(s: State) => void>();
  const router = {
    state: first,
    subscribe(listener: (s: State) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    go(next: State) {
      router.state = next;
      for (const l of [...listeners]) l(next);
    },
    listeners,
  };
  return router;
}

describe("landing on the first page", () => {
  it.each([
    ["the launch gate", at("/"), false],
    ["the launch path", at("/launch"), false],
    ["the document's own address", at("/app.html"), false],
    ["a page still loading its module", at("/w_ada/home", "loading"), false],
    ["before the router has started", at("/w_ada/home", "idle", false), false],
    ["the workspace home", at("/w_ada/home"), true],
    ["the sign-in page", at("/sign-in"), true],
  ])("%s", (_n, state, landed) => {
    expect(hasLanded(state)).toBe(landed);
  });

  describe("the call after landing", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("runs once, the settling time after the start passes the gate, and stops listening", () => {
      const router = fakeRouter(at("/"));
      const run = vi.fn();
      afterLanding(router, 1000, run);
      router.go(at("/w_ada/home", "loading"));
      vi.advanceTimersByTime(5000);
      expect(run).not.toHaveBeenCalled();
      router.go(at("/w_ada/home"));
      vi.advanceTimersByTime(999);
      expect(run).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      router.go(at("/w_ada/settings"));
      vi.advanceTimersByTime(5000);
      expect(run).toHaveBeenCalledTimes(1);
      expect(router.listeners.size).toBe(0);
    });

    it("counts from now when the router has already landed", () => {
      const run = vi.fn();
      afterLanding(fakeRouter(at("/w_ada/home")), 1000, run);
      vi.advanceTimersByTime(1000);
      expect(run).toHaveBeenCalledTimes(1);
    });

    it("never runs once cancelled, before or after landing", () => {
      const run = vi.fn();
      const early = fakeRouter(at("/"));
      afterLanding(early, 1000, run)();
      early.go(at("/w_ada/home"));
      const late = fakeRouter(at("/"));
      const cancel = afterLanding(late, 1000, run);
      late.go(at("/w_ada/home"));
      cancel();
      vi.advanceTimersByTime(5000);
      expect(run).not.toHaveBeenCalled();
      expect(early.listeners.size + late.listeners.size).toBe(0);
    });
  });
});
