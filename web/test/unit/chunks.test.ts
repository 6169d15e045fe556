import { describe, expect, it } from "vitest";
import { chunkOf, kKeptChunks } from "../../vite.config";

const top = "/home/ada/zarn/web";

describe("the build's chunks", () => {
  it.each([
    ["the interface framework", `${top}/node_modules/react-dom/cjs/react-dom-client.production.js`, "client"],
    ["its scheduler", `${top}/node_modules/scheduler/index.js`, "client"],
    ["the error reporter", `${top}/node_modules/@sentry/browser/build/npm/esm/index.js`, "sentry-client"],
    ["the error reporter's internals", `${top}/node_modules/@sentry-internal/browser-utils/build/esm/index.js`, "sentry-client"],
    ["the error reporter's set-up", `${top}/src/bootstrap/sentry-client.ts`, "sentry-client"],
    ["the bindings", `${top}/src/bindings/commands.generated.ts`, "client"],
    ["the build configuration", `${top}/src/bootstrap/config.ts`, "client"],
    ["the event channel", `${top}/src/client/events.ts`, "client"],
    ["the hosted backend's client", `${top}/node_modules/convex/dist/esm/react/client.js`, "convex-provider"],
    ["its authentication library", `${top}/node_modules/@convex-dev/auth/dist/react/index.js`, "convex-provider"],
    ["the query cache", `${top}/node_modules/@tanstack/query-core/build/modern/index.js`, "convex-provider"],
    ["the provider", `${top}/src/auth/provider.tsx`, "convex-provider"],
    ["the logger", `${top}/src/bootstrap/logger.ts`, "convex-provider"],
    ["a kept page module", `${top}/src/notes/note-detail.tsx`, "note-detail"],
    ["a kept module on Windows paths", "C:\\zarn\\web\\src\\notes\\share-note-dialog.tsx", "share-note-dialog"],
    ["a page module left to the bundler", `${top}/src/pages/clips/clip-history.tsx`, undefined],
    ["another package", `${top}/node_modules/zod/index.js`, undefined],
  ])("puts %s in %s", (_name, id, chunk) => {
    expect(chunkOf(id)).toBe(chunk);
  });

  it("keeps every named module as a chunk of its own name", () => {
    for (const name of kKeptChunks) expect(chunkOf(`${top}/src/pages/${name}.tsx`)).toBe(name);
  });
});
