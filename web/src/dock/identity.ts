// What the dock shows for a person or a workspace when there is no picture.

/** The first letters of the first and the last word, upper case; one word gives one letter. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  const first = [...words[0]][0];
  const last = words.length > 1 ? [...words[words.length - 1]][0] : "";
  return (first + last).toUpperCase();
}

export const workspaceInitial = (name: string) => ([...name.trim()][0] ?? "").toUpperCase();

/** A link is current on its own path and on any path below it. */
export const isCurrentPath = (pathname: string, target: string) => pathname === target || pathname.startsWith(`${target}/`);

export const isProductAdmin = (role: string | null | undefined) => role === "ADMIN" || role === "SUPER_ADMIN";
