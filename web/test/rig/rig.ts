// The page-test rig: headless Chromium (Debian's, through playwright-core) on a build of the
// front end served as the shell serves it, a fake bridge and the shell's injected error reporter
// in every page over one BridgeCore, and
// optionally the fake hosted backend, to which the deployment's and the site's host names resolve.
// Every other host name resolves to nothing.

import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { BridgeCore } from "../support/bridge-core";
import { FakeHostedBackend } from "../fakes/hosted-backend/server";
import { fixtures, functions } from "../fakes/hosted-backend/functions";
import { kDesktopFacts, type PlatformFacts } from "../../src/platform/facts";
import { PageServer } from "./page-server";
import type { WindowLabel } from "../../src/bindings/windows.generated";

/** A window's document, named after its label as the shell names it. */
export const documentOf = (label: WindowLabel) => `/${label}.html`;

// The page side of the fake bridge: the shell's interface and platform facts, each call sent to
// the rig.
function bridgeShim({ label, platform }: { label: string; platform: unknown }) {
  if ((window as unknown as { __ZARN_INTERNALS__?: unknown }).__ZARN_INTERNALS__) return;
  const send = (text: string) =>
    (window as unknown as { __zarnTestInvoke: (t: string) => Promise<string> }).__zarnTestInvoke(text);
  const callbacks = new Map<number, { cb: (v: unknown) => void; once: boolean }>();
  let next = 1;
  Object.defineProperty(window, "__ZARN_INTERNALS__", {
    value: Object.freeze({
      label,
      platform,
      invoke: (cmd: string, args?: unknown) =>
        send(JSON.stringify({ cmd: String(cmd), args: args ?? {} })).then((text) => {
          const r = JSON.parse(text) as { ok: boolean; value?: unknown; error?: unknown };
          if (r.ok) return r.value;
          throw r.error;
        }),
      transformCallback: (cb: (v: unknown) => void, once?: boolean) => {
        const id = next++;
        callbacks.set(id, { cb, once: !!once });
        return id;
      },
      unregisterCallback: (id: number) => callbacks.delete(id),
      dispatch: (id: number, value: unknown) => {
        const c = callbacks.get(id);
        if (!c) return;
        if (c.once) callbacks.delete(id);
        c.cb(value);
      },
    }),
    writable: false,
    configurable: false,
  });
}

// The error reporter the shell adds to every page before the page's own scripts, called with the
// application's version as the shell calls it.
function shellErrorReporter(): string {
  const web = resolve(import.meta.dirname, "../..");
  const version = (JSON.parse(readFileSync(join(web, "package.json"), "utf8")) as { version: string }).version;
  return `${readFileSync(join(web, "bridge/error_reporter.js"), "utf8")}(${JSON.stringify(version)});`;
}

export interface RigOptions {
  hosted?: boolean;
}

export class Rig {
  readonly core: BridgeCore;
  backend?: FakeHostedBackend;
  private server = new PageServer();
  private context?: BrowserContext;
  private profile = mkdtempSync(join(tmpdir(), "zarn-chromium-"));
  private labels = new Map<Page, WindowLabel>();
  readonly pageErrors: string[] = [];
  readonly violations: string[] = [];
  private readonly shellScript = shellErrorReporter();

  constructor() {
    this.core = new BridgeCore((window, handler, event) => {
      for (const [page, label] of this.labels)
        if (label === window && !page.isClosed())
          void page
            .evaluate(
              ([h, e]) => (window as unknown as { __ZARN_INTERNALS__: { dispatch(h: number, e: unknown): void } }).__ZARN_INTERNALS__.dispatch(h as number, e),
              [handler, event] as const,
            )
            .catch(() => {});
    });
  }

  static async start(options: RigOptions = {}): Promise<Rig> {
    const rig = new Rig();
    await rig.launch(options);
    return rig;
  }

  private async launch(options: RigOptions): Promise<void> {
    await this.server.start();
    const rules = ["EXCLUDE 127.0.0.1", "EXCLUDE localhost"];
    if (options.hosted) {
      this.backend = new FakeHostedBackend(fixtures, functions);
      await this.backend.start();
      const port = this.backend.address.port;
      rules.unshift(`MAP zarn.convex.cloud 127.0.0.1:${port}`, `MAP api.zarn.ai 127.0.0.1:${port}`);
    }
    rules.push("MAP * ~NOTFOUND");
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      ignoreHTTPSErrors: true,
      args: [
        "--no-sandbox",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        "--metrics-recording-only",
        `--host-resolver-rules=${rules.join(", ")}`,
      ],
    });
    await this.context.exposeBinding("__zarnTestInvoke", async ({ page }, text: string) => {
      const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
      const label = this.labels.get(page);
      if (!label) return JSON.stringify({ ok: false, error: "the rig opened this page as no window" });
      try {
        return JSON.stringify({ ok: true, value: (await this.core.handle(label, cmd, args)) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error: error instanceof Error ? String(error) : error });
      }
    });
  }

  /** Opens one window's document (or a harness document) as the window with that label. */
  /** `platform`: the facts the shell hands the page, the desktop's unless given. */
  async open(label: WindowLabel, path: string = documentOf(label), options: { init?: string; platform?: PlatformFacts } = {}): Promise<Page> {
    const page = await this.context!.newPage();
    this.labels.set(page, label);
    page.on("pageerror", (e) => this.pageErrors.push(`${label}: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error" && /Content.Security.Policy|Refused to/i.test(m.text())) this.violations.push(`${label}: ${m.text()}`);
    });
    page.on("close", () => this.core.forgetWindow(label));
    await page.addInitScript(bridgeShim, { label, platform: options.platform ?? kDesktopFacts });
    await page.addInitScript({ content: this.shellScript });
    if (options.init) await page.addInitScript({ content: options.init });
    await page.goto(this.server.url + path);
    return page;
  }

  /** Every window's local storage (one origin) replaced by these entries. */
  async seedStorage(entries: Record<string, unknown>): Promise<void> {
    const page = await this.context!.newPage();
    await page.goto(`${this.server.url}/test/harness/events.html`);
    await page.evaluate((e) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(e)) localStorage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
    }, entries);
    await page.close();
  }

  /** Closes every open window. */
  async closeWindows(): Promise<void> {
    for (const page of [...this.labels.keys()]) if (!page.isClosed()) await page.close();
    this.labels.clear();
  }

  async close(): Promise<void> {
    await this.context?.close();
    await this.backend?.stop();
    await this.server.stop();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

/** What the shell answers for the windows' start-up work, as a healthy back end would. */
export function answerStartUp(core: BridgeCore): void {
  core
    .answer("show_app_window", null)
    .answer("plugin:macos-permissions|check_accessibility_permission", true)
    .answer("plugin:macos-permissions|check_microphone_permission", true)
    .answer("plugin:macos-permissions|check_screen_recording_permission", true)
    .answer("initialize_backend", null)
    .answer("prewarm_realtime_transcription", null)
    .answer("get_debug_mode", false)
    .answer("set_debug_mode", null)
    .answer("get_caret_dot_enabled", false)
    .answer("get_floating_bar_style", "compact")
    .answer("set_floating_bar_style", null)
    .answer("ax_set_context_capture_enabled", null)
    .answer("set_worker_token", null)
    .answer("hide_floating_bar", null)
    .answer("show_floating_bar", null)
    .answer("check_for_update_on_channel", null)
    .answer("download_update_on_channel", null)
    .answer("auth_storage_seed_if_empty", null)
    .answer("get_meeting_recovery_state", "complete")
    .answer("list_meeting_jobs", [])
    // A desktop with a tray icon: the windows' menus add nothing of the tray's.
    .answer("get_tray_items_for_windows", [])
    .answer("activate_tray_item", null);
}

/** Waits for a condition checked in Node, polling. */
export async function eventually<T>(check: () => T | Promise<T>, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw last instanceof Error ? last : new Error("the condition did not hold in time");
    await new Promise((r) => setTimeout(r, 50));
  }
}

const kSessionKey = "__convexAuthJWT_zarndesktopauth";
const kRefreshKey = "__convexAuthRefreshToken_zarndesktopauth";

/** A fresh start signed in as a fixture user who has been through onboarding. */
export async function seedSignedIn(rig: Rig, subject = "u_ada"): Promise<void> {
  rig.backend!.reset();
  rig.core.authStore.clear();
  rig.core.reset();
  answerStartUp(rig.core);
  const tokens = rig.backend!.signIn(subject);
  rig.core.authStore.set(kSessionKey, tokens.token);
  rig.core.authStore.set(kRefreshKey, tokens.refreshToken);
  const entry = (state: unknown) => ({ state, version: 0 });
  await rig.seedStorage({
    "zarn-auth": entry({ isAuthenticated: true, user: { id: subject }, isWorkspaceOwner: false, workspaceName: null }),
    "zarn-permissions": entry({ hasCompletedOnboarding: true, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }),
  });
}
