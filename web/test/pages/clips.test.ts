// The clip history on the personal home, over the fake hosted backend and the fake shell: the row
// menu, the empty list, and actions that must not run twice at once.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { eventually, Rig, seedSignedIn } from "../rig/rig";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start({ hosted: true });
});
afterAll(async () => rig?.close());
afterEach(async () => rig.closeWindows());

const kTemp = "/run/zarn-test";
const db = () => rig.backend!.db;
const received = (udfPath: string) => rig.backend!.received.filter((m) => JSON.stringify(m).includes(`"${udfPath}"`)).length;

function addClip(over: Record<string, unknown> = {}) {
  const n = db().clips.length + 1;
  db().clips.push({
    _id: `t_${n}`,
    userId: "u_ada",
    workspaceId: "w_ada",
    status: "SUCCESS",
    transcript: `Clip number ${n}.`,
    micBlobUrl: `https://objects.test/aud_${n}.opus`,
    language: "en",
    duration: 1500,
    wordCount: 3,
    createdAt: Date.now() - n * 60_000,
    ...over,
  });
}

beforeEach(async () => {
  await seedSignedIn(rig);
  rig.core
    .answer("plugin:path|resolve_directory", kTemp)
    .answerWith("plugin:path|join", (a) => (a.paths as string[]).join("/"))
    .answerWith("download_audio_to_temp", (a) => `${kTemp}/zarn/${String(a.filename)}`)
    .answer("plugin:fs|read_file", [79, 103, 103, 83, 0, 2])
    .answer("plugin:fs|remove", null)
    .answer("upload_signed_file", null)
    .answer("download_audio_file", null)
    .answer("plugin:clipboard-manager|write_text", null)
    .answer("transcribe_audio_file_command", { text: "Clip number one, again.", duration: 1400 }, 800);
});

async function home(): Promise<Page> {
  const page = await rig.open("app", "/");
  await eventually(() => new URL(page.url()).pathname === "/w_ada/home", 20_000);
  await page.getByPlaceholder("Search clips…").waitFor();
  return page;
}

const row = (page: Page, id: string) => page.locator(`tr[data-clip="${id}"]`);

async function openMenu(page: Page, id: string) {
  await row(page, id).getByRole("button", { name: "Clip actions" }).click();
  const menu = page.getByRole("menu");
  await menu.waitFor();
  return menu;
}

/** Each item of an open menu with whether it may be chosen. */
const menuItems = (page: Page) =>
  page.getByRole("menuitem").evaluateAll((items) => items.map((i) => [i.textContent, !i.hasAttribute("data-disabled")] as [string, boolean]));

describe("the clip row's menu", () => {
  it("offers the Part's six items, each enabled only when the clip allows it", async () => {
    addClip();
    addClip({ status: "PROCESSING", transcript: null });
    addClip({ status: "FAIL", transcript: null, micBlobUrl: null });
    const page = await home();
    await row(page, "t_1").waitFor();

    await openMenu(page, "t_1");
    expect(await menuItems(page)).toEqual([
      ["View full text", true],
      ["Copy text", true],
      ["Turn into note", true],
      ["Download audio", true],
      ["Regenerate", true],
      ["Delete", true],
    ]);
    await page.keyboard.press("Escape");

    await openMenu(page, "t_2");
    expect(await menuItems(page)).toEqual([
      ["View full text", false],
      ["Copy text", false],
      ["Turn into note", false],
      ["Download audio", false],
      ["Regenerate", false],
      ["Delete", true],
    ]);
    await page.keyboard.press("Escape");

    await openMenu(page, "t_3");
    expect((await menuItems(page)).filter(([, enabled]) => enabled).map(([label]) => label)).toEqual(["Delete"]);
    await page.keyboard.press("Escape");
  });

  it("copies the text, downloads the audio through its signed address and asks before deleting", async () => {
    addClip();
    const page = await home();
    await row(page, "t_1").waitFor();

    await openMenu(page, "t_1");
    await page.getByRole("menuitem", { name: "Copy text" }).click();
    await page.getByText("Copied to clipboard").waitFor();
    expect(rig.core.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual(["Clip number 1."]);

    await openMenu(page, "t_1");
    await page.getByRole("menuitem", { name: "Download audio" }).click();
    await page.getByText("Audio file saved to Downloads folder").waitFor();
    expect(rig.core.callsOf("download_audio_file").map((c) => c.args)).toEqual([
      { url: "https://objects.test/aud_1.opus?signature=sig_t_1", filename: "aud_1.opus" },
    ]);

    await openMenu(page, "t_1");
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Delete clip?").waitFor();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Clip deleted").waitFor();
    await eventually(async () => (await row(page, "t_1").count()) === 0);
    expect(db().clips).toEqual([]);
    // Choosing from the menu copied nothing on the way: the row's own click is for the text cell.
    expect(rig.core.callsOf("plugin:clipboard-manager|write_text")).toHaveLength(1);
  });
});

describe("the empty list", () => {
  it("names the recording shortcut", async () => {
    rig.core.answer("get_recording_shortcut", { modifiers: ["control", "shift"], key: "d" });
    const page = await home();
    await page.getByRole("heading", { name: "No clips yet" }).waitFor();
    await page.getByText("Use your shortcut to start recording.").waitFor();
    await eventually(async () => (await page.locator(".shortcut-keys kbd").allTextContents()).join("+") === "Ctrl+Shift+D");
  });
});

describe("actions that run once at a time", () => {
  it("regenerates a clip once while a regeneration runs, and lists the new clip", async () => {
    addClip();
    // The transcription is held until the second choice is made: under load a timed answer could
    // end the regeneration between the check that the item is disabled and the click on it.
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    rig.core.answerWith("transcribe_audio_file_command", async () => {
      await held;
      return { text: "Clip number one, again.", duration: 1400 };
    });
    const page = await home();
    await row(page, "t_1").waitFor();

    await openMenu(page, "t_1");
    await page.getByRole("menuitem", { name: "Regenerate" }).click();
    await page.getByText("Retrying clip…").waitFor();
    await eventually(() => rig.core.callsOf("transcribe_audio_file_command").length === 1);
    // While it runs the item is disabled, and choosing it anyway starts nothing.
    await openMenu(page, "t_1");
    expect(await page.getByRole("menuitem", { name: "Regenerate" }).getAttribute("data-disabled")).not.toBeNull();
    await page.getByRole("menuitem", { name: "Regenerate" }).click({ force: true });
    await page.keyboard.press("Escape");
    release();

    await page.getByText("Retry saved as a new clip").waitFor();
    await eventually(async () => (await page.locator("tr[data-clip]").count()) === 2);
    expect(rig.core.callsOf("transcribe_audio_file_command")).toHaveLength(1);
    expect(db().clips.map((c) => [c._id, (c.metadata as { retryOf?: string } | undefined)?.retryOf ?? null])).toEqual([
      ["t_1", null],
      ["t_2", "t_1"],
    ]);
    // The download made for it is removed.
    expect(rig.core.callsOf("plugin:fs|remove").map((c) => String(c.args.path))).toEqual([expect.stringMatching(/^\/run\/zarn-test\/zarn\/retry-t_1-\d+\.opus$/)]);

    await openMenu(page, "t_1");
    expect(await page.getByRole("menuitem", { name: "Regenerate" }).getAttribute("data-disabled")).toBeNull();
  });

  it("turns a clip into one note however often it is chosen while the note is created", async () => {
    addClip({ transcript: "First line.\n\n  Second line.  " });
    rig.backend!.functionLatencyMs.set("notes:create", 1000);
    const page = await home();
    await row(page, "t_1").waitFor();

    await openMenu(page, "t_1");
    await page.getByRole("menuitem", { name: "Turn into note" }).click();
    await openMenu(page, "t_1");
    expect(await page.getByRole("menuitem", { name: "Turn into note" }).getAttribute("data-disabled")).not.toBeNull();
    await page.getByRole("menuitem", { name: "Turn into note" }).click({ force: true });

    await page.getByText("Note created").waitFor();
    await eventually(() => /^\/w_ada\/notes\/n_1/.test(new URL(page.url()).pathname));
    await new Promise((r) => setTimeout(r, 1200));
    expect(db().notes.map((n) => [n.title, n.contentJson])).toEqual([
      [
        "Untitled note",
        [
          { type: "title", children: [{ text: "" }] },
          { type: "p", children: [{ text: "First line." }] },
          { type: "p", children: [{ text: "Second line." }] },
        ],
      ],
    ]);
  });

  it("disables every Delete while a deletion runs", async () => {
    addClip();
    addClip();
    rig.backend!.functionLatencyMs.set("transcriptions:removeQuickBulk", 1000);
    const page = await home();
    await row(page, "t_2").waitFor();

    await row(page, "t_1").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await eventually(() => received("transcriptions:removeQuickBulk") === 1);
    expect(await row(page, "t_2").getByRole("button", { name: "Delete" }).isDisabled()).toBe(true);
    await row(page, "t_2").getByRole("checkbox", { name: "Select clip" }).check();
    expect(await page.locator(".selection-bar").getByRole("button", { name: "Delete" }).isDisabled()).toBe(true);
    await openMenu(page, "t_2");
    expect(await page.getByRole("menuitem", { name: "Delete" }).getAttribute("data-disabled")).not.toBeNull();
    await page.keyboard.press("Escape");

    await page.getByText("Clip deleted").waitFor();
    expect(received("transcriptions:removeQuickBulk")).toBe(1);
    expect(db().clips.map((c) => c._id)).toEqual(["t_2"]);
    await eventually(async () => !(await row(page, "t_2").getByRole("button", { name: "Delete" }).isDisabled()));
  });
});
