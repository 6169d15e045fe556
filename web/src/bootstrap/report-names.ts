// The name each window reports under: the tag of its error reports and the prefix of its renderer
// error lines. The reports kept these names when the windows took the shell's labels, so their
// readers' filters still hold: the application window reports as "main", the floating bar as
// "floating".

import type { WindowLabel } from "../bindings/windows.generated";

export const kReportNames: Record<WindowLabel, string> = {
  app: "main",
  main: "floating",
  overlay: "overlay",
  caret: "caret",
};
