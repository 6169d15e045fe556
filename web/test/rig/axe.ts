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

export interface ButtonName {
  /** The words the button shows, art and text kept for assistive technology only left out. */
  text: string;
  /** Its accessible name, as axe computes it. */
  name: string;
  /** The start of its markup, to find it by. */
  html: string;
}

/** The shown text and the accessible name of every button drawn in the page now. */
export async function buttonNames(page: Page): Promise<ButtonName[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(() => {
    type Axe = {
      setup(root: Node): unknown;
      teardown(): void;
      utils: { getNodeFromTree(e: Element): unknown };
      commons: { text: { accessibleTextVirtual(v: unknown): string } };
    };
    const axe = (window as unknown as { axe: Axe }).axe;
    const words = (s: string) => s.replace(/\s+/g, " ").trim();
    const drawn = (e: Element) => {
      const r = e.getBoundingClientRect();
      return r.width > 1 && r.height > 1 && getComputedStyle(e).visibility !== "hidden";
    };
    const shownText = (button: Element) => {
      const parts: string[] = [];
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const parent = n.parentElement!;
        if (parent.closest("[aria-hidden=true]") && button.contains(parent.closest("[aria-hidden=true]"))) continue;
        if (drawn(parent)) parts.push(n.nodeValue ?? "");
      }
      return words(parts.join(" "));
    };
    const buttons = [...document.querySelectorAll("button:not([role]), button[role=button], [role=button]")].filter(drawn);
    axe.setup(document);
    try {
      return buttons.map((b) => ({ text: shownText(b), name: words(axe.commons.text.accessibleTextVirtual(axe.utils.getNodeFromTree(b))), html: b.outerHTML.slice(0, 120) }));
    } finally {
      axe.teardown();
    }
  });
}
