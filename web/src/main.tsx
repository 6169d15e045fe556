import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { HostedBackendProvider } from "./hosted/provider";
import { AccountStatus } from "./hosted/account-status";
import { StoreHydrator } from "./stores/hydration";
import { DarkThemeOnMount, WindowName } from "./window-name";

startWindow(
  "floating",
  <HostedBackendProvider remountOnAuthBroadcast>
    <DarkThemeOnMount />
    <StoreHydrator>
      <WindowName name="floating">
        <AccountStatus />
      </WindowName>
    </StoreHydrator>
  </HostedBackendProvider>,
);
