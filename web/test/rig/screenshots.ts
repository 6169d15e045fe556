// Screenshots of named states, written under the build for a reviewer to look at (never compared
// pixel by pixel). The folder is printed once per suite.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Locator, Page } from "playwright-core";

const kRoot = process.env.ZARN_SCREENSHOTS ?? resolve(import.meta.dirname, "../../../build/screenshots");

export class Screenshots {
  readonly dir: string;

  constructor(suite: string) {
    this.dir = join(kRoot, suite);
    mkdirSync(this.dir, { recursive: true });
    console.log(`screenshots of ${suite}: ${this.dir}`);
  }

  /** Writes `name`.png: the element, or the page's viewport. Returns the file's path. Animations
   *  are stopped unless `animations` is "allow" (toasts vanish when their entry is stopped). */
  async take(target: Page | Locator, name: string, animations: "disabled" | "allow" = "disabled"): Promise<string> {
    const path = join(this.dir, `${name.replace(/[^\w.-]+/g, "-")}.png`);
    await target.screenshot({ path, animations });
    return path;
  }
}
