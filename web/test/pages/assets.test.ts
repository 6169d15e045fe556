import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerStartUp, Rig } from "../rig/rig";
import { kFlagCodes } from "../../vite.config";

let rig: Rig;
let page: Page;
beforeAll(async () => {
  rig = await Rig.start();
  answerStartUp(rig.core);
  page = await rig.open("overlay");
});
afterAll(async () => rig?.close());

/** What the build serves at a path: the type and whether the body is the main document's. */
function served(path: string) {
  return page.evaluate(async (p) => {
    const r = await fetch(p);
    const bytes = new Uint8Array(await r.arrayBuffer());
    const head = new TextDecoder().decode(bytes.slice(0, 64)).trimStart().toLowerCase();
    return { status: r.status, type: r.headers.get("content-type"), html: head.startsWith("<!doctype html"), svg: head.startsWith("<svg"), png: bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47 };
  }, path);
}

describe("the embedded pictures and fonts", () => {
  it("serves each flag and the product icon from the build, not the main document", async () => {
    const flags = kFlagCodes.map((c) => `/flags/m/${c}.svg`);
    for (const path of flags) expect(await served(path), path).toMatchObject({ status: 200, type: "image/svg+xml", html: false, svg: true });
    for (const path of ["/icon.png", "/icon@2x.png"]) expect(await served(path), path).toMatchObject({ status: 200, type: "image/png", html: false, png: true });
    // A flag the pickers do not show is not in the build.
    expect((await served("/flags/m/BR.svg")).html).toBe(true);
  });

  it("loads every declared weight of DM Sans and Old Standard TT, and the pages are set in DM Sans", async () => {
    const faces = ["400", "500", "600", "700", "800"].map((w) => `${w} 16px "DM Sans"`).concat(['400 16px "Old Standard TT"', '700 16px "Old Standard TT"']);
    const loaded = await page.evaluate(async (list) => {
      const out: Record<string, string[]> = {};
      for (const f of list) out[f] = (await document.fonts.load(f)).map((face) => `${face.weight} ${face.status}`);
      return out;
    }, faces);
    for (const f of faces) expect(loaded[f], f).toEqual([`${f.split(" ")[0]} loaded`]);
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/^"DM Sans"/);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--font-serif").trim())).toMatch(/^"Old Standard TT"/);
  });
});
