// The production start of the analytics library: the session recording masks what the windows
// mark with "data-ph-mask" and every field, and blocks what they mark "data-ph-block".

import { describe, expect, it, vi } from "vitest";
import { installLocalStorage } from "../support/local-storage";

installLocalStorage();
const init = vi.fn();
vi.mock("posthog-js", () => ({
  default: { init, register: vi.fn(), capture: vi.fn(), identify: vi.fn(), reset: vi.fn(), setPersonProperties: vi.fn() },
}));

async function startAs(env: Record<string, string | boolean>) {
  vi.resetModules();
  init.mockClear();
  vi.unstubAllEnvs();
  for (const [k, v] of Object.entries(env)) vi.stubEnv(k, v as string);
  const { startAnalytics } = await import("../../src/bootstrap/analytics");
  await startAnalytics();
}

const kProduction = {
  MODE: "production",
  PROD: true,
  DEV: false,
  VITE_SENTRY_DSN: "https://key@errors.example.test/1",
  VITE_PUBLIC_POSTHOG_HOST: "https://analytics.example.test",
  VITE_PUBLIC_POSTHOG_KEY: "phc_test",
};

describe("the analytics library's start", () => {
  it("in production records sessions with marked text and every field masked", async () => {
    await startAs(kProduction);
    expect(init).toHaveBeenCalledTimes(1);
    const [key, options] = init.mock.calls[0] as [string, { api_host: string; session_recording: Record<string, unknown> }];
    expect([key, options.api_host]).toEqual(["phc_test", "https://analytics.example.test"]);
    expect(options.session_recording).toMatchObject({
      maskAllInputs: true,
      maskTextSelector: "[data-ph-mask]",
      blockSelector: "[data-ph-block]",
    });
  });

  it.each([
    ["the page tests' build", { ...kProduction, MODE: "test" }],
    ["a development build", { MODE: "development", PROD: false, DEV: true }],
  ])("never starts in %s", async (_n, env) => {
    await startAs(env);
    expect(init).not.toHaveBeenCalled();
  });
});
