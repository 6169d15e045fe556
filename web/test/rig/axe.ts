// Accessibility in the page rig: axe-core run inside a page, its serious and critical findings
// (colour contrast among them) turned into a failure that names each rule and element.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Locator, Page } from "playwright-core";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export interface AxeFinding {
  rule: string;
  impact: string;
  help: string;
  nodes: { target: string; summary: string }[];
}

export interface AxeScope {
  /** A selector for the part of the page to check; the whole document by default. */
  include?: string;
  exclude?: string[];
}

const kFailing = new Set(["serious", "critical"]);

/** The serious and critical findings of axe over the page (or a part of it), as it is now. */
export async function accessibilityFindings(page: Page, scope: AxeScope = {}): Promise<AxeFinding[]> {
  // Evaluated by the rig, not by the page, so the page's script policy does not apply.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(async ({ include, exclude }) => {
    type Result = { violations: { id: string; impact?: string | null; help: string; nodes: { target: unknown[]; failureSummary?: string }[] }[] };
    const axe = (window as unknown as { axe: { run(context: unknown, options: unknown): Promise<Result> } }).axe;
    const context = include || exclude.length ? { include: include ? [include] : undefined, exclude: exclude.map((e) => [e]) } : document;
    const result = await axe.run(context, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      rule: v.id,
      impact: v.impact ?? "",
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.map(String).join(" "), summary: (n.failureSummary ?? "").replace(/\s+/g, " ").trim() })),
    }));
  }, { include: scope.include, exclude: scope.exclude ?? [] });
  return found.filter((f) => kFailing.has(f.impact));
}

/** Fails with every serious or critical finding of axe over the page in the state named `what`. */
export async function expectAccessible(page: Page, what: string, scope: AxeScope = {}): Promise<void> {
  const findings = await accessibilityFindings(page, scope);
  if (findings.length === 0) return;
  const lines = findings.flatMap((f) => [`${f.impact} ${f.rule}: ${f.help}`, ...f.nodes.map((n) => `  ${n.target}: ${n.summary}`)]);
  throw new Error(`${what}: ${findings.length} accessibility rule(s) broken\n${lines.join("\n")}`);
}

/** Waits until the element's transitions and animations (and its descendants') have finished, so
 *  that a check reads its final colours rather than a fade's. A looping one never finishes and is
 *  not waited for. */
export async function settled(target: Locator): Promise<void> {
  await target.evaluate((e) =>
    Promise.all(
      e
        .getAnimations({ subtree: true })
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}
