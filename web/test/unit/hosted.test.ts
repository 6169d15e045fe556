import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ConvexError } from "convex/values";
import { failureMessage, kGenericFailure } from "../../src/hosted/failures";
import { gateOpen } from "../../src/hosted/gate";
import { hostedFunction } from "../../src/hosted/hooks";
import { deploymentAddress } from "../../src/hosted/client";
import { createQueryClient, kUnobservedQueryMs, shouldRetryQuery } from "../../src/hosted/query-cache";
import { resolveAudioUrl } from "../../src/hosted/site-url";
import { kMissingTimestamp, requiredTimestamp, timestampMs } from "../../src/hosted/timestamps";
import { authStorageKey, kRefreshTokenKey, kSessionTokenKey, SessionTokenStorage, tokenStorage } from "../../src/hosted/token-storage";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

describe("the token storage", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell("app");
  });
  afterEach(() => shell.uninstall());

  it("forms the library's keys with the namespace stripped to letters and digits", () => {
    expect(kSessionTokenKey).toBe("__convexAuthJWT_zarndesktopauth");
    expect(kRefreshTokenKey).toBe("__convexAuthRefreshToken_zarndesktopauth");
    expect(authStorageKey("k", "a-b.c/d")).toBe("k_abcd");
  });

  it("goes through the account-token store and throws a command's error text", async () => {
    shell.core.answerWith("auth_storage_get", (a) => (a.key === kSessionTokenKey ? "jwt" : null));
    expect(await tokenStorage.getItem(kSessionTokenKey)).toBe("jwt");
    expect(await tokenStorage.getItem("other")).toBeNull();
    await tokenStorage.setItem("k", "v");
    expect(shell.core.callsOf("auth_storage_set")[0].args).toEqual({ key: "k", value: "v" });
    shell.core.fail("auth_storage_remove", "poisoned lock: another task failed inside");
    await expect(tokenStorage.removeItem("k")).rejects.toThrow("poisoned lock: another task failed inside");
  });

  it("drops the tokens of a refresh that read its token before a sign-out removed the session", async () => {
    const storage = new SessionTokenStorage();
    const written = () => shell.core.callsOf("auth_storage_set").map((c) => c.args.key);
    // A refresh reads the token; the sign-out removes the session; the refresh then writes.
    await storage.getItem(kRefreshTokenKey);
    await storage.removeItem(kSessionTokenKey);
    await storage.removeItem(kRefreshTokenKey);
    await storage.setItem(kSessionTokenKey, "jwt-stale");
    await storage.setItem(kRefreshTokenKey, "refresh-stale");
    expect(written()).toEqual([]);
    // Other keys are written; so is a refresh that began after the sign-out.
    await storage.setItem("verifier", "v");
    await storage.getItem(kRefreshTokenKey);
    await storage.setItem(kSessionTokenKey, "jwt");
    await storage.setItem(kRefreshTokenKey, "refresh");
    expect(written()).toEqual(["verifier", kSessionTokenKey, kRefreshTokenKey]);
  });
});

describe("the query gate", () => {
  const open = { condition: true, accountSignedIn: true, authenticated: true, authLoading: false, online: true };
  it.each([
    ["everything says yes", {}, true],
    ["the caller's condition is false", { condition: false }, false],
    ["the account is signed out", { accountSignedIn: false }, false],
    ["authentication says signed out", { authenticated: false }, false],
    ["authentication is loading", { authLoading: true }, false],
    ["the network is offline", { online: false }, false],
  ])("when %s", (_name, change, expected) => {
    expect(gateOpen({ ...open, ...change })).toBe(expected);
  });
});

describe("the query cache", () => {
  it.each([
    [0, { status: 500 }, true],
    [1, { status: 500 }, false],
    [0, { status: 401 }, false],
    [0, { response: { status: 403 } }, false],
    [0, new Error("network"), true],
  ])("after failure %i with %j retries: %s", (count, error, retry) => {
    expect(shouldRetryQuery(count, error)).toBe(retry);
  });

  it("keeps unobserved results 5 minutes, stale at once, no refetch on focus", () => {
    const q = createQueryClient().getDefaultOptions().queries!;
    expect(q).toMatchObject({ gcTime: kUnobservedQueryMs, staleTime: 0, refetchOnWindowFocus: false });
    expect(kUnobservedQueryMs).toBe(300_000);
  });
});

describe("hosted values", () => {
  it("reads timestamps as dates, ISO texts or milliseconds", () => {
    expect(timestampMs(new Date(5))).toBe(5);
    expect(timestampMs("1970-01-01T00:00:01.000Z")).toBe(1000);
    expect(timestampMs("1500")).toBe(1500);
    expect(timestampMs(2500)).toBe(2500);
    for (const missing of [undefined, null, "", "soon", Number.NaN]) expect(() => requiredTimestamp(missing)).toThrow(kMissingTimestamp);
  });

  it.each([
    ["/audio/a.opus", "https://api.zarn.ai/audio/a.opus"],
    ["audio/a.opus", "https://api.zarn.ai/audio/a.opus"],
    ["https://cdn.test/a.opus", "https://cdn.test/a.opus"],
    ["r2://bucket/a", "r2://bucket/a"],
    ["aud_ABCDEFGHIJKLMNOP.opus", "aud_ABCDEFGHIJKLMNOP.opus"],
    ["undefined/aud_ABCDEFGHIJKLMNOP.ogg", "undefined/aud_ABCDEFGHIJKLMNOP.ogg"],
    ["aud_SHORT.opus", "https://api.zarn.ai/aud_SHORT.opus"],
  ])("resolves the audio address %s", (address, expected) => {
    expect(resolveAudioUrl(address, "https://api.zarn.ai/")).toBe(expected);
  });

  it("names functions module:function and strips the deployment address's trailing slashes", () => {
    expect(() => hostedFunction("users:getCurrent")).not.toThrow();
    expect(() => hostedFunction("getCurrent")).toThrow("Invalid hosted function name: getCurrent");
    expect(deploymentAddress("https://zarn.convex.cloud///")).toBe("https://zarn.convex.cloud");
  });

  it("shows a failure's readable message, else the generic text", () => {
    expect(failureMessage(new ConvexError({ message: "Workspace is full" }))).toBe("Workspace is full");
    expect(failureMessage(new ConvexError({ code: 3 }))).toBe(kGenericFailure);
    expect(failureMessage(new Error("x"))).toBe(kGenericFailure);
  });
});
