// A second page with the hosted backend's provider and the account line, as the floating bar has.
import { createRoot } from "react-dom/client";
import { HostedBackendProvider } from "../../src/auth/provider";
import { AccountStatus } from "../../src/hosted/account-status";

createRoot(document.getElementById("root") as HTMLElement).render(
  <HostedBackendProvider>
    <AccountStatus />
  </HostedBackendProvider>,
);
