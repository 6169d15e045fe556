// The address a user types for a link: web and mail addresses only, a bare host name taken as a
// web address and a bare e-mail address as a mail address.

import { safeHref } from "../export/urls";

const kScheme = /^[a-z][a-z0-9+.-]*:(?!\d)/i;
const kEmail = /^[^\s@/:]+@[^\s@/:]+\.[^\s@/:]+$/;
const kHost = /^[^\s/:@]+\.[^\s/:@]+(?::\d+)?(?:[/?#]\S*)?$/;

/** The address to store, or null when the text is no web or mail address. */
export function linkAddress(typed: string): string | null {
  const text = typed.trim();
  if (!text) return null;
  if (kScheme.test(text)) return safeHref(text);
  if (kEmail.test(text)) return safeHref(`mailto:${text}`);
  if (kHost.test(text)) return safeHref(`https://${text}`);
  return null;
}
