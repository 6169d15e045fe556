// What each window's document loads from the build: the floating bar, overlay and caret load
// neither the router nor page code; the application window loads its pages only when it opens them; no
// window loads the error-reporting SDK up front.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const dist = resolve(import.meta.dirname, "../../test-dist");

/** Every chunk a document loads before any dynamic import: its scripts and their static imports. */
function staticClosure(document: string): Set<string> {
  const html = readFileSync(join(dist, document), "utf8");
  const queue = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const seen = new Set<string>();
  while (queue.length) {
    const file = queue.pop() as string;
    if (seen.has(file)) continue;
    seen.add(file);
    const code = readFileSync(join(dist, file), "utf8");
    for (const m of code.matchAll(/(?:import|export)\s*(?:[\w*{}\s,$]+from\s*)?["']\.\/([^"']+\.js)["']/g)) queue.push(`assets/${m[1]}`);
  }
  return seen;
}

const contains = (files: Set<string>, marker: string) => [...files].filter((f) => readFileSync(join(dist, f), "utf8").includes(marker));

// Texts only the router and the page modules hold.
const kRouterMarker = "useNavigate() may be used only in the context of a <Router> component.";
const kPageMarkers = ["This page is on its way.", "Sign in with Quorvane Labs", "Reconnect to finish loading Zarn"];
// A text of the error-reporting SDK's own logger.
const kReporterMarker = "Sentry Logger";

describe("the chunks each window loads", () => {
  it.each(["main.html", "overlay.html", "caret.html"])("%s loads neither the router nor page code", (document) => {
    const files = staticClosure(document);
    expect(files.size).toBeGreaterThan(2);
    expect(contains(files, kRouterMarker)).toEqual([]);
    for (const marker of kPageMarkers) expect(contains(files, marker), marker).toEqual([]);
  });

  it.each(["app.html", "main.html", "overlay.html", "caret.html"])("%s loads the error reporter only once it has started", (document) => {
    expect(contains(staticClosure(document), kReporterMarker)).toEqual([]);
  });

  it("the application window loads the router at start and its pages only on first use", () => {
    const files = staticClosure("app.html");
    expect(contains(files, kRouterMarker)).not.toEqual([]);
    expect(contains(files, "This page is on its way.")).toEqual([]);
    expect(contains(files, "Sign in with Quorvane Labs")).toEqual([]);
  });
});
