import "./styles.css";
import "./faces.css";
import { startWindow } from "./bootstrap/start-window";
import { StoreHydrator } from "./stores/hydration";
import { OverlayMenu } from "./overlay/overlay-menu";

document.documentElement.classList.add("overlay-page");

startWindow(
  "overlay",
  <StoreHydrator>
    <div data-window="overlay">
      <OverlayMenu />
    </div>
  </StoreHydrator>,
);
