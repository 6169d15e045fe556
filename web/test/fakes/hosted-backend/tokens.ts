// Session tokens the fake mints: HS256 JWTs with iss, sub, iat and exp, and opaque refresh tokens.
// As the service's own, the subject is the user id and a session id ("u_ada|s_…"); the account
// identity a worker token names is [issuer, user id].

import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";

const b64url = (b: Buffer | string) => Buffer.from(b).toString("base64url");

export const kIssuer = "https://zarn.convex.site";
export const kReuseWindowMs = 10_000;

/** The account identity of a user's session tokens, as the back end reads it from them. */
export function accountIdentity(userId: string): string {
  return JSON.stringify([kIssuer, userId]);
}

export class TokenMint {
  private readonly secret = randomBytes(32);
  private refresh = new Map<string, string>(); // refresh token -> subject
  private spent = new Map<string, { subject: string; at: number }>();

  constructor(public lifetimeSeconds = 3600) {}

  session(subject: string, lifetimeSeconds = this.lifetimeSeconds): string {
    const iat = Math.floor(Date.now() / 1000);
    const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const sub = `${subject}|s_${randomBytes(6).toString("hex")}`;
    const body = b64url(JSON.stringify({ sub, iss: kIssuer, aud: "convex", iat, exp: iat + lifetimeSeconds }));
    const sig = createHmac("sha256", this.secret).update(`${head}.${body}`).digest("base64url");
    return `${head}.${body}.${sig}`;
  }

  /** The refresh token handed out last. */
  newest?: string;

  refreshToken(subject: string): string {
    const t = `rt_${randomBytes(12).toString("hex")}`;
    this.refresh.set(t, subject);
    this.newest = t;
    return t;
  }

  /**
   * Using a refresh token rotates it. As the service's own, a spent one still answers within a
   * short window after its first use, so that two windows refreshing the same session at once
   * both keep it; after the window it is refused.
   */
  redeem(refreshToken: string, now = Date.now()): string | undefined {
    const subject = this.refresh.get(refreshToken);
    if (subject !== undefined) {
      this.refresh.delete(refreshToken);
      this.spent.set(refreshToken, { subject, at: now });
      return subject;
    }
    const spent = this.spent.get(refreshToken);
    return spent && now - spent.at < kReuseWindowMs ? spent.subject : undefined;
  }

  /** Whether a refresh token is still unspent. */
  isLive(refreshToken: string): boolean {
    return this.refresh.has(refreshToken);
  }

  /** The subject of a well-signed, unexpired session token. */
  verify(token: string): { subject: string } | { error: string } {
    const parts = token.split(".");
    if (parts.length !== 3) return { error: "Could not parse JWT payload" };
    const expected = createHmac("sha256", this.secret).update(`${parts[0]}.${parts[1]}`).digest();
    const given = Buffer.from(parts[2], "base64url");
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return { error: "Could not verify OIDC token claim" };
    const claims = JSON.parse(Buffer.from(parts[1], "base64url").toString()) as { sub?: string; exp?: number };
    if (!claims.sub) return { error: "Token is missing its subject" };
    if ((claims.exp ?? 0) * 1000 <= Date.now()) return { error: "Token expired" };
    return { subject: claims.sub.split("|")[0] };
  }
}
