import "./styles.css";
import "./faces.css";
import { startWindow } from "./bootstrap/start-window";
import { MainWindow } from "./app/main-window";

startWindow("app", <MainWindow />);
