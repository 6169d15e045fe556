// The floating bar's context menu, drawn in the transparent overlay window: a two-level menu of
// quick settings. A choice goes to the main window as "floating-bar-menu-action"; the overlay
// itself changes no setting.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion, useReducedMotion, type Variants } from "motion/react";
import { nativeCommands } from "../bindings/commands.generated";
import { emitTo, listenSafely } from "../client/events";
import type { FloatingBarMenu, FloatingBarMenuAction } from "../client/event-catalogue";
import { logger } from "../bootstrap/logger";
import { isPlainObject } from "../stores/persisted";
import { deviceLabel } from "../recording/devices";
import "./overlay.css";
import "../floating/floating.css";
import { kOutputStyles, kSettingLabels } from "../ui/settings-labels";
import { useTrayItems } from "../platform/tray-items";

const kLog = "overlay";
// The menu's own first row is the tray's "Open Zarn".
const kTrayItemsShownHere = ["open_app"] as const;
type View = "root" | "style" | "profile" | "microphone" | "recording" | "output" | "app";

const kViews: Array<[Exclude<View, "root">, string]> = [
  ["style", "Output style"],
  ["profile", "Profile Type"],
  ["microphone", "Microphone"],
  ["recording", "Recording"],
  ["output", "Output"],
  ["app", "App Settings"],
];


interface Choice {
  label: string;
  description?: string;
  ticked: boolean;
  disabled: boolean;
  action: FloatingBarMenuAction | null;
}

function parseMenu(payload: unknown): FloatingBarMenu | null {
  if (!isPlainObject(payload) || !Array.isArray(payload.audioDevices) || !isPlainObject(payload.settings)) return null;
  return payload as unknown as FloatingBarMenu;
}

/** The items of a sub-view. */
export function viewChoices(view: Exclude<View, "root">, menu: FloatingBarMenu): Choice[] {
  const s = menu.settings;
  const busy = s.isRecording;
  const toggle = (setting: keyof typeof kSettingLabels, ticked: boolean, type: Extract<FloatingBarMenuAction, { enabled: boolean }>["type"], disabled = false): Choice => ({
    label: kSettingLabels[setting].title,
    description: kSettingLabels[setting].description || undefined,
    ticked,
    disabled,
    action: { type, enabled: !ticked },
  });
  switch (view) {
    case "style":
      return [toggle("lowercaseMode", s.lowercaseMode, "set-lowercase-mode", busy)];
    case "profile":
      return kOutputStyles.map(({ id, title: label, description }) => ({
        label,
        description,
        ticked: (menu.profileType ?? "default") === id,
        disabled: busy,
        action: { type: "set-profile-type", profileType: id === "default" ? (null as unknown as string) : id },
      }));
    case "microphone": {
      const devices = menu.audioDevices as Array<{ id: string; name: string; isDefault: boolean }>;
      return devices.map((d) => ({ label: deviceLabel(d, devices), ticked: d.id === menu.selectedAudioDeviceId, disabled: false, action: { type: "set-audio-device", deviceId: d.id } }));
    }
    case "recording":
      return [toggle("privateMode", s.privateMode, "set-private-mode", busy), toggle("captureContext", s.captureContext, "set-capture-context", busy)];
    case "output":
      return [
        toggle("readabilityMode", s.useParagraphs, "set-readability-mode", busy),
        toggle("rambleMode", s.rambleMode, "set-ramble-mode", busy),
        toggle("autoPaste", s.autoPaste, "set-auto-paste"),
      ];
    case "app":
      return [
        { label: kSettingLabels.floatingBar.title, description: "Always on to keep recording controls available across apps", ticked: true, disabled: true, action: null },
        toggle("soundCues", s.soundCuesEnabled, "set-sound-cues"),
        toggle("followDisplays", s.followDisplays, "set-follow-displays"),
        toggle("startAtLogin", s.startAtLogin, "set-start-at-login"),
      ];
  }
}

export function OverlayMenu() {
  const [menu, setMenu] = useState<FloatingBarMenu | null>(null);
  const [view, setView] = useState<View>("root");
  const [direction, setDirection] = useState(1);
  const layer = useRef<HTMLDivElement>(null);
  const tray = useTrayItems(menu !== null, kTrayItemsShownHere);

  const close = useCallback(() => {
    setMenu(null);
    setView("root");
    nativeCommands.hideOverlayForFloatingMenu().catch((e: unknown) => logger.warn(kLog, "Native command failed", e));
  }, []);

  useEffect(() => {
    const stop = listenSafely("floating-bar-menu", ({ payload }) => {
      const m = parseMenu(payload);
      if (!m) return logger.warn(kLog, "[overlay] invalid floating-bar-menu payload");
      setMenu(m);
      setView("root");
      setDirection(1);
    });
    return stop;
  }, []);

  // The focus, the blur and Escape are in place in the commit that draws the menu: a key pressed
  // as soon as the menu shows must find them, and a passive effect may run only after it.
  useLayoutEffect(() => {
    if (!menu) return;
    layer.current?.focus();
    const onBlur = () => close();
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [menu, close]);

  // Escape is the menu's wherever the focus went (a view change unmounts the focused row).
  useLayoutEffect(() => {
    if (!menu) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (view === "root") close();
      else {
        setDirection(-1);
        setView("root");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menu, view, close]);

  if (!menu) return <div className="overlay-layer" data-open="false" />;

  const choose = (action: FloatingBarMenuAction | null) => {
    if (!action) return;
    emitTo("app", "floating-bar-menu-action", action).catch((e: unknown) => logger.warn(kLog, "[overlay] failed to send the menu action", e));
    close();
  };
  const open = (next: View, towards: 1 | -1) => {
    setDirection(towards);
    setView(next);
  };

  return (
    <div className="overlay-layer" data-open="true" tabIndex={-1} ref={layer} onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <MenuPanel view={view} direction={direction}>
        {view === "root" ? (
          <>
            <button
              type="button"
              className="overlay-row"
              onClick={() => {
                nativeCommands.showAppWindow().catch((e: unknown) => logger.warn(kLog, "Native command failed", e));
                close();
              }}
            >
              Open Zarn
            </button>
            <hr className="overlay-divider" />
            {kViews.map(([v, label]) => (
              <button key={v} type="button" className="overlay-row overlay-sub" onClick={() => open(v, 1)}>
                {label}
                <span aria-hidden="true">›</span>
              </button>
            ))}
            {tray.items.length > 0 ? <hr className="overlay-divider" /> : null}
            {tray.items.map((item) => (
              <button
                key={item.id}
                type="button"
                className="overlay-row"
                disabled={!item.enabled}
                onClick={() => {
                  tray.activate(item.id);
                  close();
                }}
              >
                {item.text}
              </button>
            ))}
          </>
        ) : (
          <>
            <button type="button" className="overlay-row overlay-back" onClick={() => open("root", -1)}>
              <span aria-hidden="true">‹</span> {kViews.find(([v]) => v === view)?.[1]}
            </button>
            <div className="overlay-items">
              {view === "microphone" && menu.audioDevices.length === 0 ? <p className="overlay-row">No microphones found</p> : null}
              {viewChoices(view, menu).map((c) => (
                <button
                  key={c.label}
                  type="button"
                  className="overlay-row overlay-choice"
                  aria-pressed={c.ticked}
                  aria-label={`${c.label}, ${c.ticked ? "selected" : "not selected"}`}
                  title={c.description ? `${c.label}: ${c.description}` : c.label}
                  disabled={c.disabled}
                  onClick={() => choose(c.action)}
                >
                  <span className="overlay-check" aria-hidden="true">
                    {c.ticked ? "✓" : ""}
                  </span>
                  {c.label}
                </button>
              ))}
            </div>
          </>
        )}
      </MenuPanel>
    </div>
  );
}

// The panel's border and inner spacing, around the view it measures.
const kPanelChrome = 2 * 1 + 2 * 6;
const kPanelSpring = { type: "spring", damping: 30, mass: 0.95, stiffness: 260 } as const;
const kViewShift = 18;
const kViewMotion: Variants = {
  enter: (direction: number) => ({ x: kViewShift * direction, opacity: 0 }),
  shown: { x: 0, opacity: 1 },
  leave: (direction: number) => ({ x: -kViewShift * direction, opacity: 0 }),
};

/**
 * The panel: its height follows the view it holds by a spring, and views change one at a time,
 * the old one sliding out against the direction of the move and the new one in along it.
 */
function MenuPanel({ view, direction, children }: { view: View; direction: number; children: ReactNode }) {
  const still = useReducedMotion() === true;
  const content = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = content.current;
    if (!element) return;
    const measure = () => setHeight(element.offsetHeight + kPanelChrome);
    measure();
    const sizes = new ResizeObserver(measure);
    sizes.observe(element);
    return () => sizes.disconnect();
  }, []);
  const fade = still ? { duration: 0 } : { duration: 0.18, ease: [0.16, 1, 0.3, 1] as const };
  const shift = still ? 0 : direction;
  return (
    <motion.div
      className="overlay-panel"
      data-drawn
      role="menu"
      data-view={view}
      data-direction={direction}
      initial={false}
      animate={{ height: height ?? "auto" }}
      transition={still ? { duration: 0 } : kPanelSpring}
    >
      <div ref={content}>
        <AnimatePresence mode="wait" initial={false} custom={shift}>
          <motion.div key={view} className="overlay-view" custom={shift} variants={kViewMotion} initial="enter" animate="shown" exit="leave" transition={fade}>
            {children}
          </motion.div>
        </AnimatePresence>
      </div>
    </motion.div>
  );
}
