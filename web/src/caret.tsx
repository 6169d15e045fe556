import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { StoreHydrator } from "./stores/hydration";
import { CaretDot } from "./floating/caret-dot";

document.documentElement.classList.add("caret-page");

startWindow(
  "caret",
  <StoreHydrator>
    <div data-window="caret">
      <CaretDot />
    </div>
  </StoreHydrator>,
);
