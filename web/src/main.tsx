import "./styles.css";
import { startWindow } from "./bootstrap/start-window";
import { HostedBackendProvider } from "./auth/provider";
import { AccountStatus } from "./hosted/account-status";
import { StoreHydrator } from "./stores/hydration";
import { DarkThemeOnMount } from "./bootstrap/theme";
import { FloatingBarPage } from "./floating/floating-bar";

document.documentElement.classList.add("floating-page");

startWindow(
  "main",
  <HostedBackendProvider remountOnAuthBroadcast>
    <DarkThemeOnMount />
    <StoreHydrator>
      <div data-window="main">
        <div hidden>
          <AccountStatus />
        </div>
        <FloatingBarPage />
      </div>
    </StoreHydrator>
  </HostedBackendProvider>,
);
