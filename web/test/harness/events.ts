// Drives the event channel from a page test.
import { emit, emitTo, listen, listenSafely } from "../../src/client/events";

Object.assign(window, { __harness: { emit, emitTo, listen, listenSafely } });
document.getElementById("harness")!.dataset.ready = "1";
