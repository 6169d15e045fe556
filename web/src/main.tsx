import "./styles.css";
import { startWindow } from "./window-view";

startWindow("app-root", "main");
