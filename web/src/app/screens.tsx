// The full-window screens of the launch: loading and reconnect.

import { TitleBar } from "../update/title-bar";

export function LoadingScreen() {
  return (
    <div className="screen" role="status" aria-label="Opening Zarn">
      <img src="/zarn-icon.svg" alt="Zarn" width={56} height={56} />
      <span className="spinner" aria-hidden />
      <p>Opening your workspace…</p>
    </div>
  );
}

export function ReconnectScreen() {
  return (
    <div className="screen">
      <TitleBar />
      <section className="panel" aria-labelledby="reconnect-title">
        <h1 id="reconnect-title">Reconnect to finish loading Zarn</h1>
        <p>Zarn needs an internet connection to load your workspace.</p>
        <button type="button" className="primary" onClick={() => window.location.reload()}>
          Try Again
        </button>
      </section>
    </div>
  );
}
