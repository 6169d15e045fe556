import { ConvexReactClient } from "convex/react";
import { buildConfig } from "../bootstrap/config";

/** The deployment address without trailing slashes. */
export function deploymentAddress(url: string = buildConfig.convexUrl()): string {
  return url.replace(/\/+$/, "");
}

let client: ConvexReactClient | undefined;

/** The window's one hosted-backend client, built on first use at start. */
export function hostedClient(): ConvexReactClient {
  client ??= new ConvexReactClient(deploymentAddress(), { unsavedChangesWarning: false });
  return client;
}
