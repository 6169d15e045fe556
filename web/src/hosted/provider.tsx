// The hosted-backend provider of the application window and the floating bar: the query cache,
// the window's client and the authentication library over the back end's token store.

import { ConvexAuthProvider } from "@convex-dev/auth/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { hostedClient } from "./client";
import { createQueryClient } from "./query-cache";
import { kAuthStorageNamespace, tokenStorage } from "./token-storage";

export function HostedBackendProvider({ children }: { children: ReactNode }) {
  const [queryClient] = useState(createQueryClient);
  return (
    <QueryClientProvider client={queryClient}>
      <ConvexAuthProvider client={hostedClient()} storage={tokenStorage} storageNamespace={kAuthStorageNamespace}>
        {children}
      </ConvexAuthProvider>
    </QueryClientProvider>
  );
}
