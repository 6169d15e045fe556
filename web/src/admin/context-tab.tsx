// The admin console's live view of the captured accessibility context.

import { useEffect, useState, type ReactNode } from "react";
import { nativeCommands } from "../bindings/commands.generated";
import type { CachedContext } from "../bindings/types.generated";
import { logger } from "../bootstrap/logger";
import { listenSafely } from "../client/events";
import { capturedAt, hasContext, pageSegments, quotedCut } from "./context-view";
import { Button } from "../ui/button";
import { Section } from "./section";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="context-field">
      <dt>{label}</dt>
      <dd data-ph-mask>{children}</dd>
    </div>
  );
}

function ContextView({ context }: { context: CachedContext }) {
  const browser = context.browserContext;
  const segments = browser ? pageSegments(browser.pageText ?? []) : null;
  return (
    <dl>
      <Field label="Captured At">{capturedAt(context)}</Field>
      {context.app ? (
        <Field label="Frontmost App">
          <span>Name: {context.app.name}</span> <span>Bundle ID: {context.app.bundleId}</span> <span>PID: {context.app.pid}</span>
        </Field>
      ) : null}
      <Field label="Text Before Cursor">{quotedCut(context.textBeforeCursor, 200)}</Field>
      <Field label="Text After Cursor">{quotedCut(context.textAfterCursor, 200)}</Field>
      <Field label="Selected Text">{quotedCut(context.selectedText, 200, "No selection")}</Field>
      <Field label="Focused Text Field Value">{quotedCut(context.focusedText, 500)}</Field>
      {browser ? (
        <Field label="Browser Context">
          <span>URL: {browser.url || "Not available"}</span> <span>Title: {browser.title || "Not available"}</span>
          {segments ? (
            <>
              <span>{segments.heading}</span>
              <ol>
                {segments.shown.map((s, i) => (
                  <li key={i}>{s}</li>
                ))}
              </ol>
              {segments.more ? <span>{segments.more}</span> : null}
            </>
          ) : null}
        </Field>
      ) : null}
    </dl>
  );
}

export function ContextTab() {
  const [live, setLive] = useState(true);
  const [context, setContext] = useState<CachedContext | null>(null);
  useEffect(() => {
    if (!live) return;
    let current = true;
    nativeCommands
      .axGetCachedContext()
      .then((c) => current && setContext(c))
      .catch((e: unknown) => logger.warn("admin", "Failed to read the cached context:", e));
    const stop = listenSafely("context-changed", ({ payload }) => current && setContext(payload as CachedContext));
    return () => {
      current = false;
      stop();
    };
  }, [live]);
  return (
    <Section title="Transcription Context" description="Context captured from focused applications to improve transcription accuracy.">
      <Section title="Screen Context (Live)" description="Context captured on every app focus change. Updates live as you click between apps.">
        <Button size="sm" aria-pressed={live} onClick={() => setLive(!live)}>
          {live ? "Live" : "Paused"}
        </Button>
        {hasContext(context) ? <ContextView context={context} /> : <p className="text-small text-fg-muted">No context captured yet. Click on another app to see the captured context here.</p>}
      </Section>
    </Section>
  );
}
