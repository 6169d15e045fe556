import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { WindowName } from "./window-name";

startWindow("overlay", <WindowName name="overlay" />);
