import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { StoreHydrator } from "./stores/hydration";
import { WindowName } from "./window-name";

startWindow(
  "caret",
  <StoreHydrator>
    <WindowName name="caret" />
  </StoreHydrator>,
);
