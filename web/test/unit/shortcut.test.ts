import { describe, expect, it } from "vitest";
import { installLocalStorage } from "../support/local-storage";
import { menuRecord } from "../support/recording-records";

installLocalStorage();
const { isAcceptableShortcut, keyCap, litBars, normaliseModifiers, shortcutCaps, shortcutKey } = await import("../../src/recording/shortcut-rules");
const { ShortcutCapture, kMustInclude, kUnsupportedKey } = await import("../../src/recording/shortcut-recorder");
const { deviceLabel } = await import("../../src/recording/devices");
const { viewChoices } = await import("../../src/overlay/overlay-menu");

describe("modifier sets", () => {
  it.each([
    [["control", "option", "command", "shift"], ["hyper"]],
    [["shift", "command", "control", "option"], ["hyper"]],
    [["control", "hyper", "shift"], ["hyper"]],
    [["control", "control", "shift"], ["control", "shift"]],
    [["option", "shift"], ["option", "shift"]],
  ] as const)("%j → %j", (pressed, normalised) => {
    expect(normaliseModifiers(pressed)).toEqual(normalised);
  });

  it.each([
    [["option", "shift"], false],
    [["control"], true],
    [["command", "option"], true],
    [["hyper"], true],
    [[], false],
  ] as const)("%j acceptable: %s", (modifiers, ok) => {
    expect(isAcceptableShortcut(modifiers)).toBe(ok);
  });
});

describe("keys and caps", () => {
  it.each([
    ["KeyK", "k"],
    ["Digit7", "7"],
    ["F12", "f12"],
    ["F13", null],
    ["Space", " "],
    ["Backquote", "`"],
    ["ArrowUp", "ArrowUp"],
    ["NumpadEnter", null],
    ["CapsLock", null],
  ])("%s → %j", (code, key) => {
    expect(shortcutKey(code)).toBe(key);
  });

  it("caps use the Linux names, normalised modifiers first", () => {
    expect(shortcutCaps({ modifiers: ["option", "command", "shift", "control"], key: " " })).toEqual(["Hyper", "Space"]);
    expect(shortcutCaps({ modifiers: ["control", "option"], key: "k" })).toEqual(["Ctrl", "Alt", "K"]);
    expect(shortcutCaps({ modifiers: ["command"], key: null })).toEqual(["Super"]);
    expect(["Backspace", "Delete", "Enter", "Escape", "Tab", "ArrowLeft", "f5"].map(keyCap)).toEqual(["⌫", "⌦", "↵", "⎋", "⇥", "←", "F5"]);
  });
});

// Presses and releases by event key and physical code, as the page hands them to a capture.
function press(steps: Array<["down" | "up", string, string?]>) {
  const saved: unknown[] = [];
  let ended = false;
  const c = new ShortcutCapture(
    (s) => saved.push(s),
    () => (ended = true),
  );
  for (const [kind, key, code] of steps) {
    if (kind === "down") c.down({ key, code: code ?? "" });
    else c.up({ key });
  }
  return { saved, ended: () => ended, error: c.error };
}

describe("capturing a shortcut", () => {
  it("all four modifiers held and released save [hyper] without a key", () => {
    const r = press([
      ["down", "Control"],
      ["down", "Alt"],
      ["down", "Meta"],
      ["down", "Shift"],
      ["up", "Shift"],
      ["up", "Meta"],
      ["up", "Alt"],
      ["up", "Control"],
    ]);
    expect(r.saved).toEqual([{ modifiers: ["hyper"] }]);
    expect(r.ended()).toBe(true);
  });

  it("Ctrl+Alt+K saves at the key press", () => {
    const r = press([
      ["down", "Control"],
      ["down", "Alt"],
      ["down", "k", "KeyK"],
    ]);
    expect(r.saved).toEqual([{ key: "k", modifiers: ["control", "option"] }]);
  });

  it("Option+Shift+K is refused and saves nothing", () => {
    const r = press([
      ["down", "Alt"],
      ["down", "Shift"],
      ["down", "K", "KeyK"],
      ["up", "Shift"],
      ["up", "Alt"],
    ]);
    expect(r.saved).toEqual([]);
    expect(r.error).toBe(kMustInclude);
    expect(r.ended()).toBe(false);
  });

  it("Control+F13 is unsupported; releasing everything resets without saving, and a second try saves", () => {
    const r = press([
      ["down", "Control"],
      ["down", "F13", "F13"],
      ["up", "Control"],
    ]);
    expect(r.saved).toEqual([]);
    expect(r.error).toBe(kUnsupportedKey);
    const again = press([
      ["down", "Control"],
      ["down", "F13", "F13"],
      ["up", "Control"],
      ["down", "Control"],
      ["down", "j", "KeyJ"],
    ]);
    expect(again.saved).toEqual([{ key: "j", modifiers: ["control"] }]);
  });

  it("Escape cancels", () => {
    const r = press([
      ["down", "Control"],
      ["down", "Escape", "Escape"],
    ]);
    expect(r.saved).toEqual([]);
    expect(r.ended()).toBe(true);
  });
});

describe("device labels", () => {
  const devices = [
    { id: "a", name: "USB Audio", isDefault: false },
    { id: "b", name: "USB Audio", isDefault: true },
    { id: "c", name: "MacBook Pro Microphone", isDefault: false },
    { id: "d", name: "MacBook Pro Microphone", isDefault: false },
    { id: "e", name: "Headset", isDefault: false },
  ];
  it("a shared name takes its position, then the recommended or default mark", () => {
    expect(devices.map((d) => deviceLabel(d, devices))).toEqual([
      "USB Audio  ·  #1",
      "USB Audio  ·  #2 (Default)",
      "MacBook Pro Microphone  ·  #3 (Recommended)",
      "MacBook Pro Microphone  ·  #4 (Recommended)",
      "Headset",
    ]);
  });
});

describe("the meter", () => {
  it.each([
    [0, 0],
    [0.01, 2],
    [0.0625, 6],
    [0.25, 12],
    [0.9, 12],
  ])("level %d lights %i bars", (level, bars) => {
    expect(litBars(level)).toBe(bars);
  });
});

describe("the overlay's items", () => {
  const menu = (isRecording: boolean) => menuRecord(isRecording);
  it("while dictation records Private Mode is disabled; Floating bar is always ticked and disabled", () => {
    expect(viewChoices("recording", menu(true))[0]).toMatchObject({ label: "Private Mode", disabled: true, action: { type: "set-private-mode", enabled: true } });
    expect(viewChoices("recording", menu(false))[0].disabled).toBe(false);
    expect(viewChoices("app", menu(false))[0]).toMatchObject({ label: "Floating bar", ticked: true, disabled: true, action: null });
    expect(viewChoices("profile", menu(false)).filter((c) => c.ticked).map((c) => c.label)).toEqual(["Default"]);
  });
});
