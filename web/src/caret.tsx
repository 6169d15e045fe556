import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { WindowName } from "./window-name";

startWindow("caret", <WindowName name="caret" />);
