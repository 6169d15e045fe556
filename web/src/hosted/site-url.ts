// The hosted backend's site address and the audio addresses resolved against it.

import { buildConfig } from "../bootstrap/config";

function trimSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export function siteUrl(config = buildConfig.get()): string {
  return trimSlashes(config.convexSiteUrl ?? config.webappUrl);
}

// An object key ("aud_", 16 letters, a dot, an extension), possibly after "undefined/" or "null/".
const kObjectKey = /^(?:(?:undefined|null)\/)?aud_[A-Za-z]{16}\.[a-z0-9]+$/;

/** Relative addresses resolve against the site; web, "r2://" and object-key addresses stay. */
export function resolveAudioUrl(address: string, site: string = siteUrl()): string {
  if (/^https?:\/\//i.test(address) || address.startsWith("r2://") || kObjectKey.test(address)) return address;
  return `${trimSlashes(site)}/${address.replace(/^\/+/, "")}`;
}
