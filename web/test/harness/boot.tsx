// Starts one window as its entry does ("?window=<name>"), with a tree that throws on demand
// ("&throw=1"). The document holds the roots of the main window and the floating bar only.
import { startWindow, type WindowName } from "../../src/bootstrap/start-window";

const params = new URLSearchParams(location.search);

function Broken(): never {
  throw new Error("the tree broke");
}

try {
  startWindow((params.get("window") ?? "main") as WindowName, params.get("throw") ? <Broken /> : <p id="tree">whole</p>);
} catch (e) {
  document.body.dataset.startup = e instanceof Error ? e.message : String(e);
}
document.body.dataset.ready = "1";
