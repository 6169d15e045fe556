import "./styles.css";
import { startWindow } from "./window-view";

startWindow("root", "floating");
