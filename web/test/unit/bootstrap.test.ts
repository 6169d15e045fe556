import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildConfiguration, configurationSummary, kDefaults, type BuildDefaults, type BuildVariables } from "../../src/bootstrap/config";
import { isDroppedBackendRequest } from "../../src/bootstrap/error-reporter";
import { installRendererErrorForwarding } from "../../src/bootstrap/forwarding";
import { initialDebug, Logger, maxHistorySize } from "../../src/bootstrap/logger";
import { logRendererError, rendererErrorLine } from "../../src/bootstrap/renderer-errors";
import { setErrorReporter, type ErrorReporter } from "../../src/bootstrap/reporter";
import { errorSummary, formatMessage, valueText } from "../../src/bootstrap/text";
import { installFakeShell, type FakeShell } from "../support/fake-shell";

const prod: BuildVariables = { PROD: true, DEV: false };
const none = {};

describe("the build configuration", () => {
  it.each<[string, BuildVariables, BuildDefaults, string]>([
    ["a blank required value", { ...prod, VITE_WEBAPP_URL: "   " }, { ...kDefaults, webappUrl: "" }, "Missing required environment variable: VITE_WEBAPP_URL"],
    ["no hosted address", { ...prod, PUBLIC_CONVEX_DEPLOYMENT: "local" }, { ...kDefaults, convexUrl: "" }, "Missing required environment variable: VITE_CONVEX_URL or PUBLIC_CONVEX_DEPLOYMENT"],
    ["no error-report address in production", { ...prod, VITE_SENTRY_DSN: " " }, { ...kDefaults, sentryDsn: "" }, "Missing required environment variable: VITE_SENTRY_DSN"],
    ["an unknown deep-link scheme", { ...prod, VITE_DESKTOP_DEEP_LINK_SCHEME: "zarn-x" }, kDefaults, "Invalid desktop deep link scheme"],
    ["an address that is no URL", { ...prod, VITE_CONVEX_URL: "not a url" }, kDefaults, "Invalid URL in configuration"],
  ])("refuses %s", (_name, vars, defaults, message) => {
    expect(() => buildConfiguration(vars, defaults)).toThrow(message);
  });

  it("trims values, derives addresses from a deployment name and picks the scheme by environment", () => {
    const c = buildConfiguration({ DEV: "true", PUBLIC_CONVEX_DEPLOYMENT: " happy-cat-1 ", VITE_WEBAPP_URL: " https://w.test " }, none);
    expect(c).toMatchObject({
      webappUrl: "https://w.test",
      convexUrl: "https://happy-cat-1.convex.cloud",
      convexSiteUrl: "https://happy-cat-1.convex.site",
      isDevelopment: true,
      isProduction: false,
      enableDebugLogging: false,
      desktopDeepLinkScheme: "zarn-dev",
    });
    expect(buildConfiguration(prod).desktopDeepLinkScheme).toBe("zarn");
    for (const bad of ["local", "a:b", "a/b"])
      expect(() => buildConfiguration({ ...prod, PUBLIC_CONVEX_DEPLOYMENT: bad }, { webappUrl: "https://w.test", sentryDsn: "x", posthogHost: "h", posthogKey: "k" })).toThrow(/VITE_CONVEX_URL/);
  });

  it("prints the summary lines with the site address as the API address", () => {
    const c = buildConfiguration(prod);
    expect(configurationSummary(c)).toEqual([
      "=== Desktop App Configuration ===",
      "Environment: production",
      "Convex URL: https://zarn.convex.cloud",
      "API URL: https://api.zarn.ai",
      "Convex site URL: https://api.zarn.ai",
      "Webapp URL: https://app.zarn.ai",
      "Desktop deep link scheme: zarn",
      "Debug Logging: disabled",
      "================================",
    ]);
  });
});

describe("texts", () => {
  it("formats values for the logger and summaries for the forwarding", () => {
    const e = new RangeError("too far");
    e.stack = "RangeError: too far\nfn@zarn-app://localhost/assets/x.js:1:9";
    expect(formatMessage(["a", 1, { b: [2] }, null, undefined, e])).toBe(
      `a 1 {"b":[2]} null undefined RangeError: too far\n${e.stack}`,
    );
    expect(errorSummary(e)).toBe("RangeError: too far RangeError: too far");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(valueText(cyclic)).toBe("[object Object]");
    expect(valueText(undefined)).toBe("undefined");
  });

  it("builds the renderer error line with its event id", () => {
    expect(rendererErrorLine("floating", "window-error", new Error("x"), "ev1")).toBe("[floating] window-error: x (event ev1)");
    expect(rendererErrorLine("main", "react-caught-error", "")).toBe("[main] react-caught-error: Unknown renderer error");
    expect(rendererErrorLine("main", "s", { a: 1 })).toBe('[main] s: {"a":1}');
  });

  it.each<[string, string, string | undefined, string, boolean]>([
    ["the floating bar's dropped request", "floating", "TypeError", " Load failed (ZARN.convex.cloud) ", true],
    ["no type given", "floating", undefined, "Load failed (zarn.convex.cloud)", true],
    ["the main window", "main", "TypeError", "Load failed (zarn.convex.cloud)", false],
    ["another host", "floating", "TypeError", "Load failed (api.zarn.ai)", false],
    ["another error type", "floating", "Error", "Load failed (zarn.convex.cloud)", false],
  ])("tells %s", (_name, w, type, message, dropped) => {
    expect(isDroppedBackendRequest(w, type, message, "https://zarn.convex.cloud")).toBe(dropped);
  });

  it("falls back to the cloud domain when the deployment address does not parse", () => {
    expect(isDroppedBackendRequest("floating", "TypeError", "Load failed (x.convex.cloud)", "::")).toBe(true);
    expect(isDroppedBackendRequest("floating", "TypeError", "Load failed (x.example)", "::")).toBe(false);
  });
});

describe("the logger", () => {
  let shell: FakeShell;
  const reports: unknown[][] = [];
  const reporter: ErrorReporter = {
    captureException: (...a) => (reports.push(["exception", ...a]), "id"),
    captureMessage: (...a) => (reports.push(["message", ...a]), "id"),
    log: (...a) => void reports.push(["log", ...a]),
    breadcrumb: (...a) => void reports.push(["breadcrumb", ...a]),
  };
  const out = () => ({ log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn(), debug: vi.fn(), group: vi.fn(), groupEnd: vi.fn(), time: vi.fn(), timeEnd: vi.fn() });
  beforeEach(() => {
    shell = installFakeShell("app");
    reports.length = 0;
    setErrorReporter(reporter);
  });
  afterEach(() => {
    setErrorReporter(null);
    shell.uninstall();
  });

  it("writes to the console, the history and the back end, and in production to the reporter", async () => {
    const c = out();
    const log = new Logger({ debugEnabled: true, isProduction: true, console: c });
    const e = new Error("lost");
    log.error("recording", "stop failed", e);
    log.info("settings", "saved", { n: 1 });
    log.debug("shortcuts", "armed");
    await Promise.resolve();
    expect(c.error).toHaveBeenCalledWith("[recording]", "stop failed", e);
    expect(c.debug).toHaveBeenCalledWith("[shortcuts]", "armed");
    expect(shell.core.callsOf("log_from_frontend").map((x) => x.args)).toEqual([
      { level: "error", module: "recording", message: `stop failed Error: lost\n${e.stack}` },
      { level: "info", module: "settings", message: 'saved {"n":1}' },
      { level: "debug", module: "shortcuts", message: "armed" },
    ]);
    expect(reports).toEqual([
      ["log", "error", `stop failed Error: lost\n${e.stack}`, { module: "recording" }],
      ["exception", e, { module: "recording" }, { message: `stop failed Error: lost\n${e.stack}` }],
      ["log", "info", 'saved {"n":1}', { module: "settings" }],
      ["log", "debug", "armed", { module: "shortcuts" }],
    ]);
  });

  it("sends nothing to the reporter outside production and nothing at all for debug while it is off", async () => {
    const c = out();
    const log = new Logger({ debugEnabled: false, isProduction: false, console: c });
    log.error("x", "plain");
    log.debug("x", "hidden");
    log.group("g");
    await Promise.resolve();
    expect(reports).toEqual([]);
    expect(shell.core.callsOf("log_from_frontend")).toHaveLength(1);
    expect(c.debug).not.toHaveBeenCalled();
    expect(c.group).not.toHaveBeenCalled();
    expect(log.getHistory().map((h) => h.message)).toEqual(["plain"]);
  });

  it("keeps at most 1000 entries and writes them oldest first", () => {
    let t = 0;
    const log = new Logger({ debugEnabled: false, isProduction: false, console: out(), now: () => new Date(t++ * 1000) });
    for (let i = 0; i < maxHistorySize + 5; i++) log.warn("m", `w${i}`);
    const history = log.getHistory();
    expect(history).toHaveLength(1000);
    expect(history[0].message).toBe("w5");
    expect(log.historyText().split("\n")[0]).toBe("1970-01-01T00:00:05.000Z [WARN] [m] w5");
  });

  it("reaches the back end's log twice for an error: under its module and through the window's console forwarding", async () => {
    const c = out();
    // The page's logger exists before the window's start-up wraps the console.
    const log = new Logger({ debugEnabled: false, isProduction: false, console: c });
    installRendererErrorForwarding("main", { console: c, addEventListener: () => {} } as unknown as Window);
    log.error("recording", "stop failed");
    log.warn("recording", "slow");
    await Promise.resolve();
    expect(shell.core.callsOf("log_from_frontend").map((x) => [x.args.level, x.args.module, x.args.message])).toEqual([
      ["error", "main:error", "[recording] stop failed"],
      ["error", "recording", "stop failed"],
      ["warn", "recording", "slow"],
    ]);
  });

  it("turns debug logging on with the system's description and off again", async () => {
    vi.stubGlobal("navigator", { language: "en-GB", onLine: true, platform: "Linux x86_64", userAgent: "UA" });
    vi.stubGlobal("devicePixelRatio", 2);
    vi.stubGlobal("screen", { width: 1920, height: 1080 });
    vi.stubGlobal("innerWidth", 1120);
    vi.stubGlobal("innerHeight", 760);
    try {
      const c = out();
      const log = new Logger({ debugEnabled: false, isProduction: false, console: c });
      log.setDebugEnabled(true);
      expect(log.isDebugEnabled()).toBe(true);
      log.debug("shortcuts", "armed");
      log.setDebugEnabled(false);
      log.debug("shortcuts", "unheard");
      await Promise.resolve();
      expect(c.log.mock.calls).toEqual([["[logger] Debug logging enabled"], ["[logger] Debug logging disabled"]]);
      expect(c.group).toHaveBeenCalledWith("System Info");
      expect(c.groupEnd).toHaveBeenCalledTimes(1);
      expect(shell.core.callsOf("log_from_frontend").map((x) => [x.args.level, x.args.module, x.args.message])).toEqual([
        [
          "debug",
          "system",
          '{"language":"en-GB","onLine":true,"pixelRatio":2,"platform":"Linux x86_64","screenResolution":"1920x1080","userAgent":"UA","windowSize":"1120x760"}',
        ],
        ["debug", "shortcuts", "armed"],
      ]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("prints a renderer error's failed log command as a warning, which the console forwarding leaves alone", async () => {
    shell.core.fail("log_from_frontend", "no back end");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      logRendererError("overlay", "window-error", new Error("lost"));
      await new Promise((r) => setTimeout(r, 0));
      expect(shell.core.callsOf("log_from_frontend").map((x) => x.args)).toEqual([
        { level: "error", module: "react-renderer", message: "[overlay] window-error: lost" },
      ]);
      expect(warn).toHaveBeenCalledWith("Native command failed", "no back end");
    } finally {
      warn.mockRestore();
    }
  });

  it.each([
    ["development with debug=true", true, false, "?debug=true", true, true],
    ["development without it", true, false, "?debug=1", false, false],
    ["production with debug=true", false, false, "?debug=true", false, false],
    ["the build's flag", false, true, "", true, false],
  ])("debug logging at start in %s", (_name, isDevelopment, enableDebugLogging, search, enabled, printed) => {
    const print = vi.fn();
    expect(initialDebug({ isDevelopment, enableDebugLogging }, search, print)).toBe(enabled);
    expect(print.mock.calls).toEqual(printed ? [["[logger] Debug mode enabled via URL parameter"]] : []);
  });

  it("ignores a failing log command", async () => {
    shell.core.fail("log_from_frontend", "no back end");
    const c = out();
    new Logger({ debugEnabled: false, isProduction: false, console: c }).info("m", "x");
    await new Promise((r) => setTimeout(r, 0));
    expect(c.warn).not.toHaveBeenCalled();
  });
});
