import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { currentWindowLabel, logFromFrontend } from "./client";

// Each entry renders its window's name and reports its start once.
export function startWindow(rootId: string, windowName: string): void {
  const root = document.getElementById(rootId);
  if (!root) throw new Error(`#${rootId} is missing`);
  createRoot(root).render(
    <StrictMode>
      <main className="window-name" data-window={windowName}>
        <h1>Zarn</h1>
        <p>{windowName}</p>
      </main>
    </StrictMode>,
  );
  void logFromFrontend("info", "bootstrap", `${windowName} window started (label ${currentWindowLabel()})`);
}
