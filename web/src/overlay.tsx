import "./styles.css";
import { startWindow } from "./window-view";

startWindow("overlay-root", "overlay");
