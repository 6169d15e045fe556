// The sign-in page of a signed-out start, as a person first sees Zarn: it passes axe (contrast
// included) at rest, waiting for the browser and after a failure; its button is one button with its
// icon inline; it holds at the window sizes people use. Each state is screenshotted.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerStartUp, Rig } from "../rig/rig";
import { expectAccessible, settled } from "../rig/axe";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
  shots = new Screenshots("sign-in");
});
afterAll(async () => rig?.close());
beforeEach(async () => {
  rig.backend!.reset();
  rig.core.authStore.clear();
  rig.core.reset();
  answerStartUp(rig.core);
  await rig.seedStorage({});
});
afterEach(async () => rig.closeWindows());

async function signedOutStart(size: { width: number; height: number }): Promise<Page> {
  const page = await rig.open("app", "/");
  await page.setViewportSize(size);
  await page.getByRole("heading", { name: "Sign in to Zarn" }).waitFor();
  await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const kSizes = [
  { width: 1120, height: 760 },
  { width: 800, height: 600 },
];

describe("the sign-in page", () => {
  it.each(kSizes)("passes axe and holds at $width × $height", async (size) => {
    const page = await signedOutStart(size);
    await expectAccessible(page, `the signed-out start at ${size.width} × ${size.height}`);
    const layout = await page.evaluate(() => {
      const box = (e: Element | null) => e!.getBoundingClientRect();
      const parts = ["img", "h1", "main button"].map((s) => box(document.querySelector(s)));
      return {
        horizontalScroll: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        inside: parts.every((b) => b.left >= 0 && b.right <= innerWidth && b.top >= 40 && b.bottom <= innerHeight),
        stacked: parts.every((b, i) => i === 0 || b.top >= parts[i - 1].bottom),
      };
    });
    expect(layout).toEqual({ horizontalScroll: false, inside: true, stacked: true });
    await shots.take(page, `signed-out-${size.width}x${size.height}`);
  });

  it("has one button with its text and icon on one line", async () => {
    const page = await signedOutStart(kSizes[0]);
    const button = page.locator("main").getByRole("button");
    expect(await button.count()).toBe(1);
    const parts = await button.evaluate((b) => {
      const range = document.createRange();
      range.selectNodeContents(b.firstChild!.nodeType === Node.TEXT_NODE ? b.firstChild! : b);
      const text = range.getBoundingClientRect();
      const icon = b.querySelector("svg")!.getBoundingClientRect();
      return { tag: b.tagName, textLines: range.getClientRects().length, iconAfterText: icon.left >= text.right, sameLine: icon.top < text.bottom && icon.bottom > text.top };
    });
    expect(parts).toEqual({ tag: "BUTTON", textLines: 1, iconAfterText: true, sameLine: true });
  });

  it("passes axe while waiting for the browser and after a failed sign-in", async () => {
    // The browser stays open until the waiting state has been checked.
    let closeBrowser!: () => void;
    const closed = new Promise<void>((r) => (closeBrowser = r));
    rig.core.answerWith("start_central_sign_in", async () => {
      await closed;
      throw "The browser was closed.";
    });
    const page = await signedOutStart(kSizes[0]);
    await page.getByRole("button", { name: "Sign in with Quorvane Labs" }).click();
    await page.getByRole("button", { name: "Waiting for your browser…" }).waitFor();
    await expectAccessible(page, "the sign-in page waiting for the browser");
    await shots.take(page, "waiting");
    closeBrowser();
    await page.locator("main").getByRole("alert").filter({ hasText: "The browser was closed." }).waitFor();
    const toast = page.locator("[data-sonner-toast]");
    await toast.waitFor();
    await settled(toast);
    await expectAccessible(page, "the sign-in page after a failure");
    await shots.take(page, "failed", "allow");
  });
});
