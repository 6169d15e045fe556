import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig } from "../rig/rig";

const kSession = "__convexAuthJWT_zarndesktopauth";
const kRefresh = "__convexAuthRefreshToken_zarndesktopauth";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
beforeEach(() => {
  rig.backend!.reset();
  rig.core.authStore.clear();
});

const account = (page: Page) =>
  page.evaluate(() => {
    const p = document.querySelector("p.account");
    return p ? `${p.getAttribute("data-auth")}:${p.textContent}` : "none";
  });

async function signIn(subject: string): Promise<void> {
  const tokens = rig.backend!.signIn(subject);
  rig.core.authStore.set(kSession, tokens.token);
  rig.core.authStore.set(kRefresh, tokens.refreshToken);
}

async function harness(): Promise<Page> {
  const page = await rig.open("overlay", "/test/harness/hosted.html");
  await page.waitForSelector("#harness[data-ready='1']", { state: "attached" });
  return page;
}

type Harness = {
  mutate(n: string, a: unknown): Promise<unknown>;
  cachedFetch(p: string): Promise<string>;
  mutationFailure(n: string, a: unknown): Promise<string>;
};

describe("the hosted backend through the real client", () => {
  it("shows a live query in two windows and updates both when another page mutates", async () => {
    await signIn("u_ada");
    const main = await rig.open("app", "/test/harness/account.html");
    const floating = await rig.open("main");
    await eventually(async () => (await account(main)) === "signed-in:Ada Lovelace");
    await eventually(async () => (await account(floating)) === "signed-in:Ada Lovelace");
    const other = await harness();
    await other.evaluate(() => (window as unknown as { __harness: Harness }).__harness.mutate("users:updateName", { name: "Ada King" }));
    await eventually(async () => (await account(main)) === "signed-in:Ada King");
    await eventually(async () => (await account(floating)) === "signed-in:Ada King");
    // The library refreshed the session through the token store, rotating the refresh token.
    expect(rig.core.callsOf("auth_storage_set").map((c) => c.args.key)).toEqual(expect.arrayContaining([kSession, kRefresh]));
    for (const p of [main, floating, other]) await p.close();
  });

  it("refreshes a session about to expire through the refresh token and keeps the window signed in", async () => {
    const tokens = rig.backend!.signIn("u_ada", 13);
    rig.core.authStore.set(kSession, tokens.token);
    rig.core.authStore.set(kRefresh, tokens.refreshToken);
    const main = await rig.open("app", "/test/harness/account.html");
    await eventually(async () => (await account(main)) === "signed-in:Ada Lovelace");
    const signIns = () =>
      rig.backend!.received.filter((m) => m.udfPath === "auth:signIn").map((m) => (m.args as Array<{ refreshToken?: string }>)[0]);
    await eventually(() => signIns().length === 1, 20_000);
    expect(signIns()).toEqual([expect.objectContaining({ refreshToken: tokens.refreshToken })]);
    // The new pair went into the account-token store, and the connection authenticated with it.
    // The library writes the two entries one after the other: wait for both.
    await eventually(() => rig.core.authStore.get(kSession) !== tokens.token && rig.core.authStore.get(kRefresh) !== tokens.refreshToken);
    const renewed = rig.core.authStore.get(kSession)!;
    await eventually(() => rig.backend!.received.some((m) => m.type === "Authenticate" && m.value === renewed));
    expect(await account(main)).toBe("signed-in:Ada Lovelace");
    await main.close();
  });

  it("closes the gate when the stored token is refused", async () => {
    rig.core.authStore.set(kSession, "not.a.token");
    rig.core.authStore.set(kRefresh, "rt_unknown");
    const main = await rig.open("app", "/test/harness/account.html");
    // Refused, then a refresh with an unknown refresh token refused too: two round trips.
    await eventually(async () => (await account(main)) === "signed-out:", 20_000);
    const auth = rig.backend!.received.filter((m) => m.type === "Authenticate" && m.tokenType === "User");
    expect(auth.length).toBeGreaterThan(0);
    // The refresh with the unknown refresh token failed too, and the library cleared the store.
    await eventually(() => !rig.core.authStore.has(kSession) && !rig.core.authStore.has(kRefresh));
    expect(rig.core.callsOf("auth_storage_remove").map((c) => c.args.key)).toEqual(expect.arrayContaining([kSession, kRefresh]));
    // Signed out, the page never asked for the current user.
    await new Promise((r) => setTimeout(r, 300));
    const queries = rig.backend!.received.filter((m) => m.type === "ModifyQuerySet").flatMap((m) => m.modifications as Array<{ type: string; udfPath?: string }>);
    expect(queries.filter((q) => q.type === "Add" && q.udfPath?.startsWith("users:getCurrent"))).toEqual([]);
    await main.close();
  });

  it("reconnects after the backend is restarted and resumes the live query", async () => {
    await signIn("u_bob");
    const main = await rig.open("app", "/test/harness/account.html");
    await eventually(async () => (await account(main)) === "signed-in:Bob");
    await rig.backend!.stop();
    rig.backend!.db.users.find((u) => u._id === "u_bob")!.name = "Robert";
    await rig.backend!.start();
    await eventually(async () => (await account(main)) === "signed-in:Robert", 30_000);
    await main.close();
  });

  it("shows a failure's readable message, or the generic text when it has none", async () => {
    await signIn("u_ada");
    const page = await harness();
    const failure = (name: string, args: unknown) =>
      page.evaluate(([n, a]) => (window as unknown as { __harness: Harness }).__harness.mutationFailure(n as string, a), [name, args] as const);
    expect(await failure("users:updateName", { name: " " })).toBe("A name is required.");
    rig.backend!.failNext("users:updateName", { message: "Server exploded" });
    expect(await failure("users:updateName", { name: "Ada" })).toBe("Something went wrong. Please try again.");
    expect(await failure("users:updateName", { name: "Ada B" })).toBe("resolved");
    await page.close();
  });

  it.each([
    [403, 1, "status 403"],
    [401, 1, "status 401"],
    [500, 2, "status 500"],
  ])("sends a query failing with status %i %i time(s): one retry, none after 401 or 403", async (status, hits, result) => {
    rig.backend!.routes.set("/v1/probe", { status, body: { message: "no" } });
    const page = await harness();
    const outcome = await page.evaluate(() => (window as unknown as { __harness: Harness }).__harness.cachedFetch("/v1/probe"));
    expect(outcome).toBe(result);
    expect(rig.backend!.routeHits.get("/v1/probe")).toBe(hits);
    await page.close();
  });
});
