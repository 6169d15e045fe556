// The shelf of primitives on its harness: every state passes axe (contrast included) and is
// screenshotted; each control's keyboard path works; the focus ring shows on keyboard focus; a
// settings row keeps its title above its description; a page built from the shelf holds at the
// window sizes people use; motion stops when the system asks.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { Rig } from "../rig/rig";
import { accessibilityFindings, expectAccessible, settled } from "../rig/axe";
import { Screenshots } from "../rig/screenshots";

let rig: Rig;
let shots: Screenshots;
beforeAll(async () => {
  rig = await Rig.start();
  shots = new Screenshots("shelf");
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

async function openShelf(view = "states", size = { width: 1280, height: 900 }): Promise<Page> {
  const page = await rig.open("app", `/test/harness/shelf.html?view=${view}`);
  await page.setViewportSize(size);
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

// A keyboard press first, so that the browser treats the focus that follows as keyboard focus; in
// view first, as a person tabbing sees it (a tooltip closes when its trigger scrolls).
async function keyboardFocus(page: Page, target: Locator): Promise<void> {
  await target.scrollIntoViewIfNeeded();
  await page.keyboard.press("Shift");
  await target.focus();
}

/** Waits (bounded) until the focus is on the target. */
async function focusLands(page: Page, target: Locator): Promise<void> {
  const handle = await target.elementHandle({ timeout: 5_000 });
  await page.waitForFunction((e) => e === document.activeElement, handle, { timeout: 5_000 });
}

/** Waits (bounded) until a popup is placed on screen, and a frame more. */
async function placed(page: Page, popup: Locator): Promise<void> {
  const handle = await popup.elementHandle({ timeout: 5_000 });
  await page.waitForFunction((e) => !(e?.closest("[data-radix-popper-content-wrapper]") as HTMLElement | null)?.style.transform.includes("-200%"), handle, { timeout: 5_000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe("the shelf's states", () => {
  it("passes axe at rest, with hover and press forced, and is screenshotted", async () => {
    const page = await openShelf();
    await expectAccessible(page, "the shelf at rest");
    await shots.take(page.locator("main"), "states");
    for (const section of await page.locator("[data-shelf]").all())
      await shots.take(section, `section-${await section.getAttribute("data-shelf")}`);
  });

  // A menu or a list holds the focus while open and hides the page from assistive technology, which
  // axe reads as hidden content that can take the focus: for those two only the popup is checked
  // (the page under it is checked at rest).
  const overlays: { name: string; open: (page: Page) => Promise<void>; shown: (page: Page) => Locator; only?: string }[] = [
    {
      name: "tooltip",
      open: (page) => keyboardFocus(page, page.getByRole("button", { name: "Add a block" })),
      shown: (page) => page.getByRole("tooltip", { name: "Add a block" }),
    },
    {
      name: "dropdown",
      open: (page) => page.getByRole("button", { name: "Row actions" }).click(),
      shown: (page) => page.getByRole("menu"),
      only: "[role=menu]",
    },
    {
      name: "select",
      open: (page) => page.getByRole("combobox", { name: "Language", exact: true }).click(),
      shown: (page) => page.getByRole("listbox"),
      only: "[role=listbox]",
    },
    {
      name: "dialog",
      open: (page) => page.getByRole("button", { name: "Open dialog" }).click(),
      shown: (page) => page.getByRole("dialog", { name: "Create a workspace" }),
    },
    {
      name: "toasts",
      open: async (page) => {
        for (const name of ["Success toast", "Error toast", "Info toast"]) await page.getByRole("button", { name }).click();
      },
      shown: (page) => page.locator("[data-sonner-toast]").filter({ hasText: "Still loading, try again in a moment" }),
    },
  ];

  it.each(overlays)("passes axe with the $name open, and is screenshotted", async ({ name, open, shown, only }) => {
    const page = await openShelf();
    await open(page);
    await shown(page).waitFor();
    await settled(page.locator("body"));
    await expectAccessible(page, `the shelf with the ${name} open`, { include: only });
    if (name === "toasts") await shown(page).hover();
    await shots.take(page, `open-${name}`, name === "toasts" ? "allow" : "disabled");
  });

  it("the check itself catches low contrast and a button without a name", async () => {
    const page = await openShelf();
    await page.evaluate(() => {
      const fault = document.createElement("div");
      fault.innerHTML = `<h2 style="color: rgb(0, 0, 0)">Sign in to Zarn</h2><button type="button"><svg width="16" height="16"></svg></button>`;
      document.querySelector("main")!.append(fault);
    });
    const rules = (await accessibilityFindings(page)).map((f) => f.rule);
    expect(rules).toEqual(expect.arrayContaining(["color-contrast", "button-name"]));
  });
});

describe("the shelf's keyboard paths", () => {
  it("a switch and a checkbox toggle with Space", async () => {
    const page = await openShelf();
    const toggle = page.getByTestId("shelf-switch");
    await keyboardFocus(page, toggle);
    await page.keyboard.press("Space");
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await page.keyboard.press("Space");
    expect(await toggle.getAttribute("aria-checked")).toBe("false");

    const box = page.getByTestId("shelf-checkbox");
    await keyboardFocus(page, box);
    await page.keyboard.press("Space");
    expect(await box.isChecked()).toBe(false);
    await page.keyboard.press("Space");
    expect(await box.isChecked()).toBe(true);
  });

  it("a select opens with Enter, moves with the arrows past a disabled option, picks with Enter and closes with Escape", async () => {
    const page = await openShelf();
    const trigger = page.getByRole("combobox", { name: "Language", exact: true });
    const chosen = page.getByTestId("shelf-language");
    await keyboardFocus(page, trigger);
    await page.keyboard.press("Enter");
    // Opening focuses the chosen option, and again once the list is placed beside the trigger: keys
    // pressed before then are undone.
    await placed(page, page.getByRole("listbox"));
    await focusLands(page, page.getByRole("option", { name: "English" }));
    // English → German → French → (Japanese is disabled) → Spanish; the list moves the focus a task
    // after each key, so each step is awaited as a person's next key would be.
    for (const name of ["German", "French", "Spanish"]) {
      await page.keyboard.press("ArrowDown");
      await focusLands(page, page.getByRole("option", { name }));
    }
    await page.keyboard.press("Enter");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    expect(await chosen.innerText()).toBe("es");
    expect(await trigger.innerText()).toBe("Spanish");

    await page.keyboard.press("ArrowDown");
    await page.getByRole("listbox").waitFor();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    expect(await chosen.innerText()).toBe("es");
    expect(await trigger.evaluate((e) => e === document.activeElement)).toBe(true);
  });

  it("tabs move with the arrows, skip a disabled tab, wrap, and go to the ends with Home and End", async () => {
    const page = await openShelf();
    const tabs = page.getByRole("tablist", { name: "Notes" });
    const selected = async () => ({
      tab: await tabs.locator("[aria-selected=true]").innerText(),
      focused: await page.evaluate(() => document.activeElement?.textContent),
      panel: await page.getByRole("tabpanel").innerText(),
    });
    await keyboardFocus(page, tabs.getByRole("tab", { name: "All notes" }));
    const steps: [string, string, string][] = [
      ["ArrowRight", "Mine", "Notes you wrote."],
      ["ArrowRight", "Shared with me", "Notes others shared with you."],
      ["ArrowRight", "All notes", "Every note in the workspace."],
      ["ArrowLeft", "Shared with me", "Notes others shared with you."],
      ["Home", "All notes", "Every note in the workspace."],
      ["End", "Shared with me", "Notes others shared with you."],
    ];
    for (const [key, tab, panel] of steps) {
      await page.keyboard.press(key);
      expect(await selected(), key).toEqual({ tab, focused: tab, panel });
    }
    // One stop in the focus order: Tab leaves the row for the panel.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("tabpanel");
  });

  it("a tooltip shows on keyboard focus and hides on Escape", async () => {
    const page = await openShelf();
    await keyboardFocus(page, page.getByRole("button", { name: "Add a block" }));
    const tip = page.getByRole("tooltip", { name: "Add a block" });
    await tip.waitFor();
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "detached" });
  });

  it("a dropdown opens with Enter, skips a disabled item, picks with Enter and gives the focus back", async () => {
    const page = await openShelf();
    const trigger = page.getByRole("button", { name: "Row actions" });
    await keyboardFocus(page, trigger);
    await page.keyboard.press("Enter");
    await focusLands(page, page.getByRole("menuitem", { name: /Rename/ }));
    // Rename (first, focused on opening) → Export → (Publish is disabled) → Delete note.
    for (const name of [/Export/, /Delete note/]) {
      await page.keyboard.press("ArrowDown");
      await focusLands(page, page.getByRole("menuitem", { name }));
    }
    await page.keyboard.press("Enter");
    await page.getByRole("menu").waitFor({ state: "detached" });
    expect(await page.getByTestId("shelf-picked").innerText()).toBe("delete");
    expect(await trigger.evaluate((e) => e === document.activeElement)).toBe(true);
  });

  it("a dialog holds the focus, closes on Escape and gives the focus back; a busy one stays open", async () => {
    const page = await openShelf();
    const opener = page.getByRole("button", { name: "Open dialog" });
    await keyboardFocus(page, opener);
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Create a workspace" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Acme Inc.");
    for (let i = 0; i < 6; ++i) {
      await page.keyboard.press("Tab");
      expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await opener.evaluate((e) => e === document.activeElement)).toBe(true);

    await page.getByRole("button", { name: "Open busy dialog" }).click();
    const busy = page.getByRole("dialog", { name: "Sending feedback" });
    await busy.waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await busy.isVisible()).toBe(true);
    expect(await busy.getByRole("button", { name: "Close" }).isDisabled()).toBe(true);
    await busy.getByRole("button", { name: "Done" }).click();
    await busy.waitFor({ state: "detached" });
  });
});

describe("the shelf's focus ring", () => {
  const kRing = "rgb(255, 206, 108)";
  const targets: { name: string; find: (page: Page) => Locator; pseudo?: string }[] = [
    { name: "button", find: (page) => page.getByRole("button", { name: "Open dialog" }) },
    { name: "icon-button", find: (page) => page.getByRole("button", { name: "Search notes" }) },
    { name: "text-field", find: (page) => page.getByLabel("Workspace name") },
    { name: "switch", find: (page) => page.getByTestId("shelf-switch") },
    { name: "checkbox", find: (page) => page.getByTestId("shelf-checkbox") },
    { name: "select", find: (page) => page.getByRole("combobox", { name: "Language", exact: true }) },
    { name: "tab", find: (page) => page.getByRole("tab", { name: "All notes" }) },
    { name: "list-row", find: (page) => page.getByRole("button", { name: "Weekly planning" }), pseudo: "::after" },
  ];

  it.each(targets)("shows on the $name reached by keyboard, in the focus colour", async ({ name, find, pseudo }) => {
    const page = await openShelf();
    const target = find(page);
    await keyboardFocus(page, target);
    // The ring's colour fades in with the control's other colours.
    await settled(target);
    const ring = await target.evaluate((e, p) => {
      const s = getComputedStyle(e, p ?? null);
      return { style: s.outlineStyle, width: s.outlineWidth, colour: s.outlineColor };
    }, pseudo);
    expect(ring).toEqual({ style: "solid", width: "2px", colour: kRing });
    await shots.take(target.locator("xpath=ancestor::section[1]"), `focus-${name}`);
  });
});

describe("a settings row", () => {
  it("keeps its title above its description and clear of its control, at the narrow window", async () => {
    const page = await openShelf("page", { width: 800, height: 600 });
    const rows = await page.locator("[id$='-title']").all();
    expect(rows.length).toBeGreaterThan(3);
    for (const title of rows) {
      const id = (await title.getAttribute("id"))!;
      const description = page.locator(`[id="${id.replace(/-title$/, "-description")}"]`);
      const t = (await title.boundingBox())!;
      const d = (await description.boundingBox())!;
      expect(d.y, await title.innerText()).toBeGreaterThanOrEqual(t.y + t.height);
      const control = title.locator("xpath=../following-sibling::div[1]");
      const c = (await control.boundingBox())!;
      expect(c.x, await title.innerText()).toBeGreaterThanOrEqual(Math.max(t.x + t.width, d.x + d.width));
    }
  });
});

describe("a page built from the shelf", () => {
  it.each([
    { width: 1120, height: 760 },
    { width: 800, height: 600 },
  ])("holds at $width × $height: no horizontal scroll, nothing clipped, clear of the title bar", async (size) => {
    const page = await openShelf("page", size);
    await expectAccessible(page, `the sample page at ${size.width} × ${size.height}`);
    const layout = await page.evaluate(() => {
      const scroller = document.querySelector("h1")!.closest(".overflow-y-auto")!;
      const boxes = [...document.querySelectorAll("h1, section, button, [role=switch], [role=combobox], kbd")].map((e) => e.getBoundingClientRect());
      return {
        pageScrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        columnScrolls: scroller.scrollWidth > scroller.clientWidth,
        left: Math.min(...boxes.map((b) => b.left)),
        right: Math.max(...boxes.map((b) => b.right)),
        headingTop: document.querySelector("h1")!.getBoundingClientRect().top,
      };
    });
    expect(layout.pageScrolls).toBe(false);
    expect(layout.columnScrolls).toBe(false);
    expect(layout.left).toBeGreaterThanOrEqual(0);
    expect(layout.right).toBeLessThanOrEqual(size.width);
    expect(layout.headingTop).toBeGreaterThanOrEqual(40);
    await shots.take(page, `page-${size.width}x${size.height}`);
  });
});

describe("motion", () => {
  it("stops when the system asks for reduced motion", async () => {
    const page = await openShelf();
    const spinner = page.locator("[role=status] .animate-spin").first();
    const seconds = (css: string) => (css.endsWith("ms") ? parseFloat(css) / 1000 : parseFloat(css));
    const read = async () => {
      const css = await spinner.evaluate((e) => ({ spin: getComputedStyle(e).animationDuration, fast: getComputedStyle(document.documentElement).getPropertyValue("--duration-fast") }));
      return { spin: seconds(css.spin), fast: seconds(css.fast.trim()) };
    };
    expect(await read()).toEqual({ spin: 0.8, fast: 0.12 });
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await read()).toEqual({ spin: 0, fast: 0 });
  });
});
