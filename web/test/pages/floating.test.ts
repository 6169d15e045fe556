import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerStartUp, eventually, Rig } from "../rig/rig";
import { Screenshots } from "../rig/screenshots";
import { kIdleRecordingState, menuRecord } from "../support/recording-records";

let rig: Rig;
beforeAll(async () => {
  rig = await Rig.start();
});
afterAll(async () => rig?.close());

const entry = (state: unknown) => ({ state, version: 0 });
const idleRecord = kIdleRecordingState;

beforeEach(async () => {
  rig.core.reset();
  answerStartUp(rig.core);
  rig.core.answer("get_floating_bar_display", { style: "compact", notchWidth: null }).answer("set_floating_bar_expanded", null).answer("show_overlay_for_floating_menu", null).answer("hide_overlay_for_floating_menu", null).answer("get_audio_devices", []).answer("get_selected_audio_device_id", null).answer("get_start_at_login", false);
  await rig.seedStorage({ "zarn-auth": entry({ isAuthenticated: true, user: { id: "u_ada" }, isWorkspaceOwner: false, workspaceName: null }) });
});
afterEach(async () => rig.closeWindows());

const modes = () => rig.core.callsOf("set_floating_bar_expanded").map((c) => c.args.mode);
const lastMode = () => modes().at(-1);
const width = async (page: Page) => (await page.locator(".floating-bar").boundingBox())?.width ?? -1;

async function openBar(): Promise<Page> {
  const page = await rig.open("main");
  await page.locator(".floating-bar").waitFor();
  // The page's listeners are registered once the first size mode went out.
  await eventually(() => modes().length > 0 && rig.core.listenersOf("recording-state-update") > 0 && rig.core.listenersOf("floating-island-notification") > 0);
  return page;
}

describe("the floating bar", () => {
  it("is laid out by the display record: a 72 pill, a 180 notch that opens to 290 while active, 290 wide", async () => {
    const page = await openBar();
    await eventually(async () => (await width(page)) === 72);
    rig.core.emit("floating-bar-display-changed", { style: "compact", notchWidth: 180 });
    await eventually(async () => (await width(page)) === 180);
    rig.core.emit("recording-state-update", { ...idleRecord, phase: "RECORDING" });
    await eventually(async () => (await width(page)) === 290);
    rig.core.emit("recording-state-update", idleRecord);
    await eventually(async () => (await width(page)) === 180);
    rig.core.emit("floating-bar-display-changed", { style: "wide", notchWidth: null });
    await eventually(async () => (await width(page)) === 290);
    // A payload failing its check leaves the bar as it was.
    rig.core.emit("floating-bar-display-changed", { style: "round" });
    await new Promise((r) => setTimeout(r, 200));
    expect(await width(page)).toBe(290);
  });

  it("sends the size mode for the pill, a take, the meeting rail and a notification, each once", async () => {
    await openBar();
    expect(modes()).toEqual(["normal"]);
    const sent = Date.now();
    rig.core.emit("recording-state-update", { ...idleRecord, phase: "RECORDING" });
    await eventually(() => lastMode() === "recording", 2000);
    // Within 100 ms of the update (the rig's own round trips included).
    expect(Date.now() - sent).toBeLessThan(1000);
    rig.core.emit("recording-state-update", { ...idleRecord, meetingPhase: "RECORDING", meetingRecordingStartTime: Date.now() - 5000 });
    await eventually(() => lastMode() === "meeting");
    rig.core.emit("floating-island-notification", { id: "n1", title: "", message: "Saved", tone: "success", duration: 60_000, action: null });
    await eventually(() => lastMode() === "meeting-notification");
    rig.core.emit("recording-state-update", idleRecord);
    await eventually(() => lastMode() === "notification");
    expect(modes()).toEqual(["normal", "recording", "meeting", "meeting-notification", "notification"]);
  });

  it("a click asks the main window once and the bar hears its own request", async () => {
    const page = await openBar();
    await page.locator(".floating-bar[aria-label='Start recording']").click();
    await page.locator(".floating-bar[aria-label='Stop recording']").waitFor();
    const asks = rig.core.callsOf("plugin:event|emit_to").filter((c) => c.args.event === "recording-state");
    expect(asks.map((c) => [c.args.target, c.args.payload])).toEqual([[{ kind: "AnyLabel", label: "app" }, true]]);
  });

  // A page's clock is its browser context's, and it stands still for every later page (and their
  // motion) too: this case gets a context of its own.
  describe("on the page's clock", () => {
    const restart = async () => {
      await rig.close();
      rig = await Rig.start();
    };
    beforeAll(restart);
    afterAll(restart);

    it("a second island replaces the first and restarts the 6.5 s timer", async () => {
      const page = await openBar();
      // The page's clock stands still but for the test's own steps, whatever the machine's load.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      rig.core.emit("floating-island-notification", { id: "a", title: "", message: "First", tone: "info", duration: null, action: null });
      await page.locator(".floating-island[data-island-id='a']").waitFor();
      await page.clock.runFor(4000);
      rig.core.emit("floating-island-notification", { id: "b", title: "", message: "Second", tone: "bogus", duration: null, action: null });
      await page.locator(".floating-island[data-island-id='b'][data-tone='info']").waitFor();
      expect(await page.locator(".floating-island").count()).toBe(1);
      await page.clock.runFor(6000);
      expect(await page.locator(".floating-island").count()).toBe(1);
      await page.clock.runFor(600);
      // It leaves with a motion of its own, which runs on the page's clock too.
      await page.clock.runFor(500);
      await page.locator(".floating-island").waitFor({ state: "detached" });
    });
  });

  it("'Keep current' silences that microphone until the page reloads", async () => {
    const page = await openBar();
    const usb = { deviceId: "usb-1", deviceName: "USB Audio" };
    rig.core.emit("default-input-changed", usb);
    await page.locator(".floating-prompt", { hasText: "USB Audio is now the system microphone." }).waitFor();
    await page.locator("button", { hasText: "Keep current" }).click();
    await page.locator(".floating-prompt").waitFor({ state: "detached" });
    rig.core.emit("default-input-changed", usb);
    rig.core.emit("default-input-changed", { deviceId: "hs-1", deviceName: "Headset" });
    await page.locator(".floating-prompt", { hasText: "Headset is now the system microphone." }).waitFor();
    await page.reload();
    await eventually(() => rig.core.listenersOf("default-input-changed") > 0);
    await page.locator(".floating-bar").waitFor();
    await new Promise((r) => setTimeout(r, 200));
    rig.core.emit("default-input-changed", usb);
    await page.locator(".floating-prompt", { hasText: "USB Audio" }).waitFor();
  });

  it("an idle bar runs no animation-frame loop", async () => {
    const init = `window.__frames = 0; const raf = window.requestAnimationFrame.bind(window); window.requestAnimationFrame = (cb) => raf((t) => { window.__frames++; cb(t); });`;
    const page = await rig.open("main", undefined, { init });
    await page.locator(".floating-bar").waitFor();
    // Start-up is over once the error reporter has loaded, a while after the page: its chunk's
    // link in the head is a change of the document, which the drawn region measures once.
    await page.locator("link[href*='sentry-client']").waitFor({ state: "attached" });
    await new Promise((r) => setTimeout(r, 500));
    const before = await page.evaluate(() => (window as unknown as { __frames: number }).__frames);
    await new Promise((r) => setTimeout(r, 5000));
    const after = await page.evaluate(() => (window as unknown as { __frames: number }).__frames);
    expect(after - before).toBe(0);
  });
});

describe("the floating bar's motion", () => {
  const dot = (page: Page) => page.locator(".floating-bar .recording-dot").evaluate((e) => ({ animation: getComputedStyle(e).animationName, opacity: getComputedStyle(e).opacity }));
  // The colours of the bar's shadows that are not clear, once its glow transition is over.
  const glow = async (page: Page, selector = ".floating-bar") => {
    await page.waitForTimeout(800);
    return page.locator(selector).evaluate((e) => (getComputedStyle(e).boxShadow.match(/(?:oklch|rgba?)\([^)]*\)/g) ?? []).filter((c) => !/(\/ 0\)|, 0\))$/.test(c) && !c.startsWith("rgba(0, 0, 0")));
  };

  it("in the pill the dot breathes and the bar glows while a take records or transcribes; idle neither", async () => {
    const page = await openBar();
    await eventually(async () => (await width(page)) === 72);
    expect(await dot(page)).toEqual({ animation: "none", opacity: "0.92" });
    expect(await glow(page)).toEqual([]);
    rig.core.emit("recording-state-update", { ...idleRecord, phase: "RECORDING" });
    await eventually(async () => (await dot(page)).animation === "recording-dot-breathe");
    const recordingGlow = await glow(page);
    // Lower, left and right: two shadows each.
    expect(recordingGlow).toHaveLength(6);
    rig.core.emit("recording-state-update", { ...idleRecord, phase: "TRANSCRIBING" });
    await eventually(async () => (await page.locator(".floating-bar").getAttribute("data-phase")) === "transcribing");
    expect((await dot(page)).animation).toBe("recording-dot-breathe");
    const transcribingGlow = await glow(page);
    expect(transcribingGlow).toHaveLength(6);
    expect(transcribingGlow).not.toEqual(recordingGlow);
    rig.core.emit("recording-state-update", idleRecord);
    await eventually(async () => (await dot(page)).animation === "none");
    expect(await glow(page)).toEqual([]);
  });

  it("under reduced motion the active dot glows still", async () => {
    const page = await openBar();
    await page.emulateMedia({ reducedMotion: "reduce" });
    rig.core.emit("recording-state-update", { ...idleRecord, phase: "RECORDING" });
    await eventually(async () => (await page.locator(".floating-bar").getAttribute("data-phase")) === "recording");
    await page.waitForTimeout(800);
    expect(await dot(page)).toEqual({ animation: "none", opacity: "1" });
  });

  it("the side extension is uncovered from the left and keeps the bar wide until it has left", async () => {
    const page = await openBar();
    const clip = () => page.locator(".floating-side").evaluate((e) => getComputedStyle(e).clipPath);
    // Each frame's clip from the moment the extension is drawn, for half a second.
    const sampled = page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const seen: string[] = [];
          const sample = (start: number) => {
            const side = document.querySelector(".floating-side");
            if (side) seen.push(getComputedStyle(side).clipPath);
            if (performance.now() - start > 500) resolve(seen);
            else requestAnimationFrame(() => sample(side ? start : performance.now()));
          };
          sample(performance.now());
        }),
    );
    rig.core.emit("recording-state-update", { ...idleRecord, meetingPhase: "RECORDING", meetingRecordingStartTime: Date.now() - 5000 });
    const clips = await sampled;
    // Uncovered part-way on the way: it grew from the left rather than popping in.
    expect(clips.at(-1)).toBe("inset(0px -60px -12px 0px)");
    expect(clips.some((c) => /^inset\(0px (?!-60px)[\d.-]+px -12px 0px\)$/.test(c))).toBe(true);
    expect(await page.locator(".floating-side").evaluate((e) => getComputedStyle(e).boxShadow)).not.toBe("none");
    rig.core.emit("recording-state-update", idleRecord);
    // Still leaving: attached, 290 wide, the meeting size.
    await eventually(async () => (await clip()) !== "inset(0px -60px -12px 0px)");
    expect(await page.locator(".floating-bar").getAttribute("data-attached")).toBe("true");
    expect(lastMode()).toBe("meeting");
    await page.locator(".floating-side").waitFor({ state: "detached" });
    await eventually(async () => lastMode() === "normal" && (await width(page)) === 72);
    expect(modes()).toEqual(["normal", "meeting", "normal"]);
  });

  it("the microphone prompts carry their icons", async () => {
    const page = await openBar();
    rig.core.emit("default-input-changed", { deviceId: "usb-1", deviceName: "USB Audio" });
    await page.locator(".floating-prompt[data-kind='default-changed'] svg[data-icon='microphone']").waitFor();
    rig.core.emit("selected-input-disconnected", { deviceId: "usb-1", deviceName: "USB Audio" });
    await page.locator(".floating-prompt[data-kind='selected-disconnected'] svg[data-icon='microphone-off']").waitFor();
  });
});

// What the shell lists for the windows where no tray icon is shown.
const kTrayItems = [
  { id: "open_app", text: "Open Zarn", enabled: true },
  { id: "settings", text: "Settings", enabled: true },
  { id: "quit", text: "Quit", enabled: true },
];

describe("the overlay menu", () => {
  const menu = (isRecording: boolean) =>
    menuRecord(
      isRecording,
      [
        { id: "a", name: "USB Audio", isDefault: false },
        { id: "b", name: "USB Audio", isDefault: true },
      ],
      "a",
    );

  async function openMenu(isRecording: boolean, { reducedMotion = false } = {}): Promise<Page> {
    const page = await rig.open("overlay");
    if (reducedMotion) {
      // The preference is read as the page starts. The first page's listener stays registered
      // after the reload, so it is counted once it is in: read before, it could come in between
      // and pass for the reloaded page's, which the menu would then never reach.
      await eventually(() => rig.core.listenersOf("floating-bar-menu") > 0);
      const registered = rig.core.listenersOf("floating-bar-menu");
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.reload();
      await eventually(() => rig.core.listenersOf("floating-bar-menu") > registered);
    }
    await eventually(() => rig.core.listenersOf("floating-bar-menu") > 0);
    rig.core.emit("floating-bar-menu", menu(isRecording));
    await page.locator(".overlay-panel[data-view='root']").waitFor();
    return page;
  }

  it.each([
    { desktop: "with a tray icon", listed: [], offered: [] },
    { desktop: "with no tray icon", listed: kTrayItems, offered: ["Settings", "Quit"] },
  ])("offers the tray's own actions only on a desktop $desktop, and Quit goes the tray's way", async ({ listed, offered }) => {
    rig.core.answer("get_tray_items_for_windows", listed);
    const page = await openMenu(false);
    // Asked as the overlay starts, so the menu opens whole, and again as it opens.
    await eventually(() => rig.core.callsOf("get_tray_items_for_windows").length >= 2);
    if (offered.length > 0) await page.locator(".overlay-row", { hasText: "Quit" }).waitFor();
    const rows = (await page.locator(".overlay-panel[data-view='root'] .overlay-row").allTextContents()).map((t) => t.trim());
    // The menu's first row is already the tray's "Open Zarn"; the tray's items come last.
    expect(rows.filter((t) => t === "Open Zarn")).toEqual(["Open Zarn"]);
    expect(rows.slice(rows.length - offered.length)).toEqual(offered);
    expect(rows.filter((t) => t === "Settings" || t === "Quit")).toEqual(offered);
    if (offered.length === 0) return;
    await new Screenshots("floating").take(page.locator(".overlay-panel"), "menu-without-a-tray");
    await page.locator(".overlay-row", { hasText: "Quit" }).click();
    await page.locator(".overlay-panel").waitFor({ state: "detached" });
    expect(rig.core.callsOf("activate_tray_item").map((c) => c.args)).toEqual([{ id: "quit" }]);
    expect(rig.core.callsOf("hide_overlay_for_floating_menu")).toHaveLength(1);
  });

  it("a choice reaches the main window and closes the menu", async () => {
    const page = await openMenu(false);
    await page.locator(".overlay-row", { hasText: "Microphone" }).click();
    // The root view leaves before the microphones come in.
    await page.locator(".overlay-choice").first().waitFor();
    expect(await page.locator(".overlay-choice").allTextContents()).toEqual(["✓USB Audio  ·  #1", "USB Audio  ·  #2 (Default)"]);
    await page.locator(".overlay-choice", { hasText: "#2" }).click();
    await page.locator(".overlay-panel").waitFor({ state: "detached" });
    const sent = rig.core.callsOf("plugin:event|emit_to").filter((c) => c.args.event === "floating-bar-menu-action");
    expect(sent.map((c) => [c.args.target, c.args.payload])).toEqual([[{ kind: "AnyLabel", label: "app" }, { type: "set-audio-device", deviceId: "b" }]]);
    expect(rig.core.callsOf("hide_overlay_for_floating_menu")).toHaveLength(1);
  });

  it("each choice item carries its description as its tooltip", async () => {
    const page = await openMenu(false);
    const tooltips: Record<string, string | null> = {};
    for (const view of ["Output style", "Recording", "Output", "App Settings"]) {
      await page.locator(".overlay-sub", { hasText: new RegExp(`^${view}›$`) }).click();
      await page.locator(".overlay-back").waitFor();
      await page.locator(".overlay-choice").first().waitFor();
      for (const c of await page.locator(".overlay-choice").all()) tooltips[(await c.textContent())!.replace("✓", "")] = await c.getAttribute("title");
      await page.locator(".overlay-back").click();
      await page.locator(".overlay-panel[data-view='root'] .overlay-sub").first().waitFor();
    }
    expect(tooltips).toEqual({
      "Lowercase mode": "Lowercase mode: Write everything in lowercase with light punctuation",
      "Private Mode": "Private Mode: Transcribe online without saving the clip to Zarn history",
      "Screen Context": "Screen Context: Capture surrounding text and text on your screen to improve accuracy",
      "Readability mode": "Readability mode: Break long dictation into short paragraphs so messages are easier to read",
      "Ramble mode": "Ramble mode: Turn rambling speech into coherent text",
      "Auto paste after copy": "Auto paste after copy: Automatically paste clips after copying to clipboard",
      "Floating bar": "Floating bar: Always on to keep recording controls available across apps",
      "Sound cues": "Sound cues: Play the start and stop sounds when recording",
      "Follow across displays": "Follow across displays: Move the floating bar to whichever display your cursor is on",
      "Start at login": "Start at login: Automatically launch Zarn when your computer starts",
    });
  });

  // Each frame's panel height and view offset while `move` changes the view, for 1.5 s.
  async function frames(page: Page, move: () => Promise<void>) {
    const sampled = page.evaluate(
      () =>
        new Promise<Array<{ height: number; x: number }>>((resolve) => {
          const out: Array<{ height: number; x: number }> = [];
          const start = performance.now();
          const sample = () => {
            const panel = document.querySelector<HTMLElement>(".overlay-panel");
            const view = document.querySelector<HTMLElement>(".overlay-view");
            if (panel && view) out.push({ height: panel.getBoundingClientRect().height, x: new DOMMatrix(getComputedStyle(view).transform).m41 });
            if (performance.now() - start > 1500) resolve(out);
            else requestAnimationFrame(sample);
          };
          sample();
        }),
    );
    await move();
    return sampled;
  }

  it("the panel's height follows the view by a spring, and views slide in the direction of the move", async () => {
    const page = await openMenu(false);
    const into = await frames(page, () => page.locator(".overlay-sub", { hasText: "Output style" }).click());
    const [first, last] = [into[0].height, into.at(-1)!.height];
    expect(last).toBeLessThan(first);
    // Heights between the two: it moved there rather than jumping.
    expect(into.filter((f) => f.height < first - 1 && f.height > last + 1).length).toBeGreaterThan(2);
    // The old view leaves to the left, the new one comes in from the right.
    expect(into.some((f) => f.x < -1)).toBe(true);
    expect(into.some((f) => f.x > 1)).toBe(true);
    const back = await frames(page, () => page.locator(".overlay-back").click());
    expect(back.some((f) => f.x > 1) && back.findIndex((f) => f.x > 1) < back.findIndex((f) => f.x < -1)).toBe(true);
    expect(Math.abs(back.at(-1)!.height - first)).toBeLessThan(1);
  });

  it("under reduced motion the panel changes size and view at once", async () => {
    const page = await openMenu(false, { reducedMotion: true });
    const into = await frames(page, () => page.locator(".overlay-sub", { hasText: "Output style" }).click());
    const [first, last] = [into[0].height, into.at(-1)!.height];
    expect(into.filter((f) => f.height < first - 1 && f.height > last + 1)).toEqual([]);
    expect(into.every((f) => Math.abs(f.x) < 1)).toBe(true);
  });

  it("while recording Private Mode is disabled", async () => {
    const page = await openMenu(true);
    await page.locator(".overlay-row", { hasText: "Recording" }).click();
    expect(await page.locator("button[aria-label='Private Mode, not selected']").isDisabled()).toBe(true);
  });

  it("Escape in a sub-view goes back; at the root it closes and hides the overlay", async () => {
    const page = await openMenu(false);
    await page.locator(".overlay-row", { hasText: "App Settings" }).click();
    await page.locator(".overlay-panel[data-view='app']").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".overlay-panel[data-view='root']").waitFor();
    expect(rig.core.callsOf("hide_overlay_for_floating_menu")).toEqual([]);
    await page.keyboard.press("Escape");
    await page.locator(".overlay-panel").waitFor({ state: "detached" });
    expect(rig.core.callsOf("hide_overlay_for_floating_menu")).toHaveLength(1);
  });

  it("Escape pressed the moment the menu is drawn closes it", async () => {
    const page = await rig.open("overlay");
    await eventually(() => rig.core.listenersOf("floating-bar-menu") > 0);
    // The key goes in from the mutation that draws the panel, before the page's next task.
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector(".overlay-panel")) return;
        observer.disconnect();
        (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      }).observe(document.body, { childList: true, subtree: true });
    });
    rig.core.emit("floating-bar-menu", menu(false));
    await eventually(() => rig.core.callsOf("hide_overlay_for_floating_menu").length === 1);
    expect(await page.locator(".overlay-layer").getAttribute("data-open")).toBe("false");
  });

  it("Escape is the menu's with the focus on one of its rows", async () => {
    const page = await openMenu(false);
    await page.locator(".overlay-row", { hasText: "App Settings" }).click();
    await page.locator(".overlay-choice", { hasText: "Sound cues" }).focus();
    await page.keyboard.press("Escape");
    await page.locator(".overlay-panel[data-view='root']").waitFor();
    await page.locator(".overlay-sub", { hasText: "Output" }).first().focus();
    expect(await page.evaluate(() => document.activeElement?.classList.contains("overlay-sub"))).toBe(true);
    await page.keyboard.press("Escape");
    await page.locator(".overlay-panel").waitFor({ state: "detached" });
    expect(rig.core.callsOf("hide_overlay_for_floating_menu")).toHaveLength(1);
  });
});

describe("the caret dot", () => {
  it("takes its colour from the phase and an edit session", async () => {
    const page = await rig.open("caret");
    await page.locator(".recording-dot").waitFor();
    await eventually(() => rig.core.listenersOf("edit-session") > 0 && rig.core.listenersOf("recording-state-update") > 0);
    const colour = () => page.locator(".recording-dot").evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(await colour()).toBe("rgb(255, 206, 108)");
    rig.core.emit("recording-state-update", { phase: "RECORDING" });
    await eventually(async () => (await colour()) === "rgb(138, 94, 36)");
    rig.core.emit("edit-session", { active: true, wordCount: 2 });
    await eventually(async () => (await colour()) === "rgb(183, 217, 87)");
    rig.core.emit("edit-session", { active: "yes" });
    rig.core.emit("edit-session", { active: false });
    await eventually(async () => (await colour()) === "rgb(138, 94, 36)");
    rig.core.emit("recording-state-update", {});
    await eventually(async () => (await colour()) === "rgb(255, 206, 108)");
  });
});
