// What the page of a transparent window (the floating bar, the overlay, the caret dot) draws,
// told to the shell. Without a compositing manager a clear pixel of such a window is black, so
// the shell then shows only these shapes. Each element marked data-drawn counts, with its
// rounded corners; data-drawn-outset="n" grows it by n pixels on every side, for an element that
// is drawn larger than its box (a dot that breathes).

import { invoke } from "../client/bridge";
import { pluginCommands } from "../client/plugin-commands";
import { logger } from "./logger";

export interface DrawnShape {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Top left, top right, bottom right, bottom left. */
  radii: [number, number, number, number];
}

const kCorners = ["borderTopLeftRadius", "borderTopRightRadius", "borderBottomRightRadius", "borderBottomLeftRadius"] as const;

/** A computed corner radius in pixels: its horizontal part, a percentage taken of the shorter side. */
function radius(value: string, width: number, height: number): number {
  const first = value.trim().split(/\s+/)[0] ?? "";
  const n = Number.parseFloat(first);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return first.endsWith("%") ? (n / 100) * Math.min(width, height) : n;
}

/**
 * The shape of one drawn element in the window's pixels: its laid-out border box around the
 * centre where it is drawn now (a transform that scales it moves no edge of the report).
 */
export function shapeOf(element: HTMLElement): DrawnShape | null {
  const box = element.getBoundingClientRect();
  const width = element.offsetWidth;
  const height = element.offsetHeight;
  if (width <= 0 || height <= 0) return null;
  const outset = Math.max(0, Number.parseFloat(element.dataset.drawnOutset ?? "0") || 0);
  const style = getComputedStyle(element);
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const radii = kCorners.map((c) => {
    const r = radius(style[c], width, height);
    return r > 0 ? r + outset : 0;
  }) as DrawnShape["radii"];
  return { x: cx - width / 2 - outset, y: cy - height / 2 - outset, width: width + 2 * outset, height: height + 2 * outset, radii };
}

/** Every drawn element of the document, in document order; hidden ones draw nothing. */
export function drawnShapes(root: ParentNode = document): DrawnShape[] {
  const out: DrawnShape[] = [];
  for (const element of root.querySelectorAll<HTMLElement>("[data-drawn]")) {
    const shape = shapeOf(element);
    if (shape) out.push(shape);
  }
  return out;
}

/**
 * Reports the drawn shapes now and again after every change that may move one: the document's
 * elements and attributes, a drawn element's size, the end of a transition or animation and the
 * window's size. At most once a frame, and only when they changed. Returns the stop.
 */
export function watchDrawnRegion(send: (shapes: DrawnShape[]) => Promise<unknown> = sendDrawnRegion): () => void {
  let frame = 0;
  let last = "";
  const sizes = new ResizeObserver(() => schedule());
  // Observed once each: a new observation reports at once, and would measure again.
  let observed = new Set<Element>();
  const measure = () => {
    frame = 0;
    const shapes = drawnShapes();
    const now = new Set(document.querySelectorAll("[data-drawn]"));
    for (const element of observed) if (!now.has(element)) sizes.unobserve(element);
    for (const element of now) if (!observed.has(element)) sizes.observe(element);
    observed = now;
    const text = JSON.stringify(shapes);
    if (text === last) return;
    last = text;
    send(shapes).catch((e: unknown) => {
      // The next change tries again.
      last = "";
      logger.debug("drawn-region", "The drawn region was not taken:", e);
    });
  };
  function schedule() {
    if (frame === 0) frame = requestAnimationFrame(measure);
  }
  const changes = new MutationObserver(() => schedule());
  changes.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  const events = ["transitionend", "transitioncancel", "animationend", "resize"] as const;
  for (const e of events) window.addEventListener(e, schedule, true);
  schedule();
  return () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    changes.disconnect();
    sizes.disconnect();
    for (const e of events) window.removeEventListener(e, schedule, true);
  };
}

function sendDrawnRegion(shapes: DrawnShape[]): Promise<unknown> {
  return invoke(pluginCommands.windowSetDrawnRegion, { shapes });
}
