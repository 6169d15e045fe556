// @ts-check
// The page bridge: every document of our windows gets it before its own scripts run. The shell
// calls this function with the call key, the window's label and the platform facts; the key stays
// in this closure, so a frame or a script without it cannot call the back end.

/**
 * @typedef {{ cb: (value: unknown) => void, once: boolean }} Callback
 * @typedef {{ __zarnBytesB64: string }} BytesBox
 * @typedef {{ ok: true, value: unknown } | { ok: false, error: string }} Answer
 * @typedef {{ postMessage(message: string): Promise<string> }} MessageHandler
 */

(
  /**
   * @param {string} key
   * @param {string} label
   * @param {unknown} platform
   */
  function (key, label, platform) {
    if (/** @type {any} */ (window).__ZARN_INTERNALS__) return;
    const webkit = /** @type {any} */ (window).webkit;
    /** @type {MessageHandler | undefined} */
    const handler = webkit && webkit.messageHandlers && webkit.messageHandlers.zarn;
    /** @type {Map<number, Callback>} */
    const callbacks = new Map();
    let next = 1;

    /**
     * @param {(value: unknown) => void} cb
     * @param {boolean} [once]
     */
    function transformCallback(cb, once) {
      const id = next++;
      callbacks.set(id, { cb, once: !!once });
      return id;
    }
    /** @param {number} id */
    function unregisterCallback(id) {
      callbacks.delete(id);
    }
    /**
     * @param {number} id
     * @param {unknown} value
     */
    function dispatch(id, value) {
      const c = callbacks.get(id);
      if (!c) return;
      if (c.once) callbacks.delete(id);
      c.cb(value);
    }

    /**
     * @param {unknown} v
     * @returns {v is ArrayBuffer | ArrayBufferView}
     */
    function isBytes(v) {
      return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
    }
    // Only the bytes a view shows, never the rest of the buffer under it.
    /** @param {ArrayBuffer | ArrayBufferView} v */
    function viewBytes(v) {
      return v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    }
    /**
     * @param {ArrayBuffer | ArrayBufferView} v
     * @returns {BytesBox}
     */
    function box(v) {
      const bytes = viewBytes(v);
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + 0x8000)));
      }
      return { __zarnBytesB64: btoa(text) };
    }
    /** @param {unknown} v */
    function revive(v) {
      if (v && typeof v === "object" && typeof (/** @type {any} */ (v).__zarnBytesB64) === "string") {
        const text = atob(/** @type {BytesBox} */ (v).__zarnBytesB64);
        const out = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
        return out;
      }
      return v;
    }

    /**
     * @param {string} cmd
     * @param {unknown} [args]
     * @returns {Promise<unknown>}
     */
    function invoke(cmd, args) {
      if (!handler) return Promise.reject("the shell bridge is not connected");
      /** @type {unknown} */
      let payload = args === undefined ? {} : args;
      if (isBytes(payload)) {
        payload = box(payload);
      } else if (payload && typeof payload === "object" && !Array.isArray(payload)) {
        /** @type {Record<string, unknown>} */
        const copy = {};
        const source = /** @type {Record<string, unknown>} */ (payload);
        for (const k of Object.keys(source)) {
          const member = source[k];
          copy[k] = isBytes(member) ? box(member) : member;
        }
        payload = copy;
      }
      let message;
      try {
        message = JSON.stringify({ key, cmd: String(cmd), payload });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return handler.postMessage(message).then((text) => {
        /** @type {Answer} */
        const r = JSON.parse(text);
        if (r.ok) return revive(r.value);
        throw r.error;
      });
    }

    // The facts are the back end's for the whole run: no page script may change them.
    /** @param {unknown} v */
    function deepFreeze(v) {
      if (v && typeof v === "object") {
        for (const member of Object.values(v)) deepFreeze(member);
        Object.freeze(v);
      }
      return v;
    }

    Object.defineProperty(window, "__ZARN_INTERNALS__", {
      value: Object.freeze({ invoke, transformCallback, unregisterCallback, dispatch, label, platform: deepFreeze(platform) }),
      writable: false,
      configurable: false,
    });
  }
)
