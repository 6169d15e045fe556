import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { HostedBackendProvider } from "./hosted/provider";
import { AccountStatus } from "./hosted/account-status";
import { DarkThemeOnMount, WindowName } from "./window-name";

startWindow(
  "main",
  <HostedBackendProvider>
    <DarkThemeOnMount />
    <WindowName name="main">
      <AccountStatus />
    </WindowName>
  </HostedBackendProvider>,
);
