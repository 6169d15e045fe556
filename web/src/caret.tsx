import "./styles.css";
import { startWindow } from "./window-view";

startWindow("caret-root", "caret");
