// @ts-check
// The browser-side error reporter that error-report forwarding adds to every page. The shell
// calls this function with the application version. It runs outside the page's policy, so it
// still avoids eval and anything generated from text, and it prints nothing of its own.
//
// It covers a page until the page's own error client starts: that client calls
// `window.__ZARN_ERROR_REPORTER__.standAside()` and from then on reports alone (through the same
// "plugin:sentry|envelope"), so no error is sent twice.

/**
 * @typedef {{ invoke(cmd: string, args?: unknown): Promise<unknown>, label: string }} Internals
 * @typedef {{ function: string, filename: string, lineno: number, colno: number }} Frame
 */

(
  /** @param {string} version */
  function (version) {
    "use strict";
    const w = /** @type {any} */ (window);
    if (w.__zarnErrorReporterInstalled) return;
    Object.defineProperty(window, "__zarnErrorReporterInstalled", { value: true });
    const release = "Zarn@" + version;
    let busy = false;
    let pageClientRuns = false;
    Object.defineProperty(window, "__ZARN_ERROR_REPORTER__", {
      value: Object.freeze({
        standAside() {
          pageClientRuns = true;
        },
      }),
    });

    /** @returns {Internals | undefined} */
    function internals() {
      return w.__ZARN_INTERNALS__;
    }
    function uuid() {
      const b = new Uint8Array(16);
      crypto.getRandomValues(b);
      b[6] = (b[6] & 0x0f) | 0x40;
      b[8] = (b[8] & 0x3f) | 0x80;
      let out = "";
      for (let i = 0; i < 16; i++) out += (b[i] < 16 ? "0" : "") + b[i].toString(16);
      return out;
    }
    /** @param {unknown} v */
    function text(v) {
      if (v instanceof Error) return v.message;
      if (typeof v === "string") return v;
      try {
        return JSON.stringify(v);
      } catch (e) {
        return String(v);
      }
    }
    /** @param {unknown} stack */
    function frames(stack) {
      if (typeof stack !== "string") return undefined;
      /** @type {Frame[]} */
      const out = [];
      for (const line of stack.split("\n")) {
        const m = /^(.*?)@(.*?):(\d+):(\d+)$/.exec(line.trim());
        if (m) out.push({ function: m[1] || "?", filename: m[2], lineno: Number(m[3]), colno: Number(m[4]) });
      }
      return out.length ? { frames: out.reverse() } : undefined;
    }
    // A failure to report is never reported again: that would loop.
    /**
     * @param {string} command
     * @param {unknown} args
     */
    function send(command, args) {
      const z = internals();
      if (!z || busy) return;
      busy = true;
      try {
        z.invoke(command, args).catch(() => {});
      } catch (e) {
        // nothing: see above
      } finally {
        busy = false;
      }
    }
    /**
     * @param {unknown} error
     * @param {string} mechanism
     * @param {string} source
     * @param {Record<string, unknown>} extra
     */
    function report(error, mechanism, source, extra) {
      if (pageClientRuns) return;
      const isError = error instanceof Error;
      const id = uuid();
      /** @type {Record<string, unknown>} */
      const exception = {
        type: isError ? error.name || "Error" : "Error",
        value: text(error) || "Unknown renderer error",
        mechanism: { type: mechanism, handled: false },
      };
      const st = frames(isError ? error.stack : undefined);
      if (st) exception.stacktrace = st;
      const event = {
        event_id: id,
        timestamp: Date.now() / 1000,
        platform: "javascript",
        level: "error",
        release,
        logger: "javascript",
        tags: { source, desktop_window: (internals() || { label: "" }).label || "" },
        extra,
        request: { url: String(location.href) },
        exception: { values: [exception] },
      };
      const envelope =
        JSON.stringify({ event_id: id, sent_at: new Date().toISOString() }) +
        "\n" +
        JSON.stringify({ type: "event" }) +
        "\n" +
        JSON.stringify(event);
      send("plugin:sentry|envelope", { envelope });
      send("plugin:sentry|breadcrumb", {
        breadcrumb: { category: source, level: "error", message: exception.value, timestamp: event.timestamp },
      });
    }
    window.addEventListener("error", (e) => {
      report(e.error !== undefined && e.error !== null ? e.error : e.message, "onerror", "window-error", {
        colno: e.colno,
        filename: e.filename,
        lineno: e.lineno,
        message: e.message,
      });
    });
    window.addEventListener("unhandledrejection", (e) => {
      report(e.reason, "onunhandledrejection", "unhandled-rejection", {});
    });
  }
)
