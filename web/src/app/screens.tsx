// The full-window screens of the launch: loading and reconnect.

import { RotateCw } from "lucide-react";
import { TitleBar } from "../update/title-bar";
import { Button } from "../ui/button";
import { Spinner } from "../ui/spinner";

export function LoadingScreen() {
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-5 px-gutter pt-titlebar" role="status" aria-label="Opening Zarn">
      <img src="/zarn-icon.svg" alt="Zarn" width={56} height={56} className="size-14" />
      <Spinner size="md" decorative />
      <p className="text-body text-fg-muted">Opening your workspace…</p>
    </div>
  );
}

export function ReconnectScreen() {
  return (
    <div className="fixed inset-0 flex flex-col">
      <TitleBar />
      <main className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-gutter pt-titlebar">
        <section
          aria-labelledby="reconnect-title"
          className="my-auto flex w-full max-w-96 flex-col items-center gap-3 rounded-card border border-line bg-surface-raised px-8 py-8 text-center shadow-raised"
        >
          <img src="/zarn-icon.svg" alt="" width={48} height={48} className="mb-2 size-12" />
          <h1 id="reconnect-title" className="text-title font-semibold text-fg">
            Reconnect to finish loading Zarn
          </h1>
          <p className="text-body text-fg-muted">Zarn needs an internet connection to load your workspace.</p>
          <Button variant="primary" className="mt-3" onClick={() => window.location.reload()}>
            <RotateCw aria-hidden size={16} />
            Try Again
          </Button>
        </section>
      </main>
    </div>
  );
}
