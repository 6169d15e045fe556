// The addresses a note may carry into HTML: links to http(s) and mailto only, images from http(s)
// or inline data images, media from http(s); anything else (script links, local files) is dropped.

function parsed(value: unknown): URL | null {
  if (typeof value !== "string" || !value.trim()) return null;
  try {
    return new URL(value.trim());
  } catch {
    return null;
  }
}

export function safeHref(value: unknown): string | null {
  const url = parsed(value);
  return url && ["http:", "https:", "mailto:"].includes(url.protocol) ? String(value).trim() : null;
}

export function safeImageSrc(value: unknown): string | null {
  const url = parsed(value);
  if (!url) return null;
  if (url.protocol === "http:" || url.protocol === "https:") return String(value).trim();
  return url.protocol === "data:" && /^data:image\//i.test(String(value).trim()) ? String(value).trim() : null;
}

export function safeMediaSrc(value: unknown): string | null {
  const url = parsed(value);
  return url && (url.protocol === "http:" || url.protocol === "https:") ? String(value).trim() : null;
}
