// Starts the window the rig opened it as, as its entry does, with a tree that throws on demand
// ("?throw=1"). The document holds the roots of the application window and the floating bar only.
import { startWindow } from "../../src/bootstrap/start-window";
import { currentWindowLabel } from "../../src/client/bridge";
import { windowLabels } from "../../src/bindings/windows.generated";

const params = new URLSearchParams(location.search);

function Broken(): never {
  throw new Error("the tree broke");
}

try {
  const label = windowLabels.find((l) => l === currentWindowLabel());
  if (!label) throw new Error(`no window is labelled "${currentWindowLabel()}"`);
  startWindow(label, params.get("throw") ? <Broken /> : <p id="tree">whole</p>);
} catch (e) {
  document.body.dataset.startup = e instanceof Error ? e.message : String(e);
}
document.body.dataset.ready = "1";
