// Export file names safe on every desktop file system.

const kReserved = /^(con|prn|aux|nul|com\d|lpt\d)$/i;

export function exportFileName(title: string | null | undefined): string {
  let name = (title ?? "").trim() || "note";
  name = name.replace(/[/\\:*?"<>|]/g, "_");
  // eslint-disable-next-line no-control-regex
  name = name.replace(/[\u0000-\u001f\u007f]/g, "");
  name = name.replace(/[. ]+$/, "");
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (kReserved.test(stem)) name = `_${name}`;
  return name || "note";
}
