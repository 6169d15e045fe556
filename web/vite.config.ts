import { readdirSync, readFileSync } from "node:fs";
import { basename, extname, join, resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { windowLabels } from "./src/bindings/windows.generated";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

// Modules the build keeps as chunks of their own name: a source file named after one of these
// becomes that chunk.
export const kKeptChunks = [
  "convex-provider",
  "share-note-dialog",
  "note-save-service",
  "sync-service",
  "edit-session-events",
  "settings-labels",
  "floating-menu-chrome",
  "floating-meeting-preview",
  "user-stats",
  "user-profiles",
  "join-links",
  "page-container",
  "remote-audio",
  "shared-resource-page",
  "note-detail",
  "sentry-client",
] as const;

const kClientPackages = ["react", "react-dom", "scheduler"];
// The error-reporting SDK, which the windows import only once they have started.
const kReporterPackages = ["@sentry", "@sentry-internal"];
const kProviderPackages = ["convex", "@convex-dev", "@tanstack", "jwt-decode", "is-network-error"];

function packageOf(id: string): string | undefined {
  const m = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(id.replaceAll("\\", "/"));
  return m?.[1];
}

// The shared client chunk that every window loads, the hosted-backend provider chunk of the
// application window and the floating bar, the error reporter's chunk, and the kept page modules.
export function chunkOf(id: string): string | undefined {
  const path = id.replaceAll("\\", "/");
  const pkgName = packageOf(path);
  if (pkgName) {
    const scope = pkgName.split("/")[0];
    if (kClientPackages.includes(pkgName)) return "client";
    if (kReporterPackages.includes(scope)) return "sentry-client";
    if (kProviderPackages.includes(pkgName) || kProviderPackages.includes(scope)) return "convex-provider";
    return undefined;
  }
  const name = basename(path, extname(path));
  if ((kKeptChunks as readonly string[]).includes(name)) return name;
  if (path.includes("/src/hosted/") || path.endsWith("/src/auth/provider.tsx") || path.endsWith("/src/bootstrap/logger.ts")) return "convex-provider";
  if (/\/src\/(client|bindings|bootstrap)\//.test(path)) return "client";
  return undefined;
}

// A kept module's chunk holds that module alone. The bundler would otherwise put everything it
// imports in there too, and a window that shares one of those imports (the floating bar and the
// page frame both draw with the shelf's primitives) would load the whole chunk, router and all.
// The provider and the reporter keep their packages with them: those chunks are named for both.
export function keptChunkOf(id: string): string | null {
  const chunk = chunkOf(id);
  if (!chunk || packageOf(id) || chunk === "convex-provider" || chunk === "sentry-client") return null;
  return (kKeptChunks as readonly string[]).includes(chunk) ? chunk : null;
}

// The test build adds the harness documents the page tests drive.
function harnessInputs(): Record<string, string> {
  const dir = resolve(import.meta.dirname, "test/harness");
  const out: Record<string, string> = {};
  for (const f of readdirSync(dir)) if (f.endsWith(".html")) out[`harness-${basename(f, ".html")}`] = resolve(dir, f);
  return out;
}

// The toast library adds its style sheet as an inline <style> element, which the shell's style
// policy refuses; the sheet is bundled with the main window's styles instead.
function sonnerStylesBundled(): Plugin {
  return {
    name: "zarn-sonner-styles",
    transform(code, id) {
      if (!/node_modules\/sonner\/dist\/index\.m?js$/.test(id.replaceAll("\\", "/"))) return null;
      return { code: code.replace("function __insertCSS(code) {", "function __insertCSS(code) {\n  return;"), map: null };
    },
  };
}

// The editor kit gives every child of an element it draws a new empty list of decorations, on every
// draw: for a long note's root, a list per block on every key. V8 allocates them in its old
// generation once a note's opening has kept many (they then fill it towards a full collection, whose
// pause a key waits out), so the children without decorations share one frozen empty list, which
// the kit only reads.
const kSplitDecorations = `const splitDecorationsByChild = (editor, node, decorations) => {
  const decorationsByChild = Array.from(node.children, () => []);
  if (decorations.length === 0) {
    return decorationsByChild;
  }`;
const kSplitShared = `const noDecorations = Object.freeze([]);
const splitDecorationsByChild = (editor, node, decorations) => {
  if (decorations.length === 0) {
    return new Array(node.children.length).fill(noDecorations);
  }
  const decorationsByChild = Array.from(node.children, () => []);`;
function sharedEmptyDecorations(): Plugin {
  return {
    name: "zarn-shared-empty-decorations",
    transform(code, id) {
      if (!/node_modules\/slate-dom\/dist\/index\.es\.js$/.test(id.replaceAll("\\", "/"))) return null;
      if (!code.includes(kSplitDecorations)) this.error("slate-dom's splitDecorationsByChild is not the one the shared empty decorations replace");
      return { code: code.replace(kSplitDecorations, kSplitShared), map: null };
    },
  };
}

// The flags of the language and accent pickers, served as "/flags/m/<code>.svg" from the
// flag-icons package (its 4:3 drawings). The United Kingdom's two codes, "GB" (the English
// language's) and "GB-UKM" (the British accent's), are both the package's "gb".
export const kFlagCodes = ["AU", "CA", "CN", "DE", "ES", "FR", "GB", "GB-UKM", "GR", "IE", "IN", "IT", "JP", "KR", "NL", "NZ", "PL", "PT", "RU", "SA", "SE", "US", "ZA"] as const;
const kFlagDir = resolve(import.meta.dirname, "node_modules/flag-icons/flags/4x3");
const flagPath = (code: string) => join(kFlagDir, `${code === "GB-UKM" ? "gb" : code.toLowerCase()}.svg`);

// The licences of the packaged pictures and fonts, which ship inside the executable with them.
const kLicences: Record<string, string> = {
  "licenses/flag-icons.txt": "node_modules/flag-icons/LICENSE",
  "licenses/dm-sans.txt": "node_modules/@fontsource/dm-sans/LICENSE",
  "licenses/old-standard-tt.txt": "node_modules/@fontsource/old-standard-tt/LICENSE",
};

function packagedPictures(): Plugin {
  return {
    name: "zarn-packaged-pictures",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const code = /^\/flags\/m\/([A-Z-]+)\.svg$/.exec(req.url ?? "")?.[1];
        if (!code || !(kFlagCodes as readonly string[]).includes(code)) return next();
        res.setHeader("Content-Type", "image/svg+xml");
        res.end(readFileSync(flagPath(code)));
      });
    },
    generateBundle() {
      for (const code of kFlagCodes) this.emitFile({ type: "asset", fileName: `flags/m/${code}.svg`, source: readFileSync(flagPath(code)) });
      for (const [fileName, from] of Object.entries(kLicences))
        this.emitFile({ type: "asset", fileName, source: readFileSync(resolve(import.meta.dirname, from)) });
    },
  };
}

// Four documents, one per window and named after its label; the shell serves the output from the
// executable.
// The build folder comes from the native build so parallel builds never share one.
export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), sonnerStylesBundled(), sharedEmptyDecorations(), packagedPictures()],
  base: "/",
  envPrefix: ["VITE_", "PUBLIC_"],
  define: { __ZARN_VERSION__: JSON.stringify(pkg.version) },
  build: {
    outDir: process.env.ZARN_WEB_OUT_DIR ?? (mode === "test" ? "test-dist" : "dist"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    // Fonts stay files of their own, loaded only by the windows that draw their faces.
    assetsInlineLimit: (file: string) => (/\.(woff2?|ttf)$/.test(file) ? false : undefined),
    rollupOptions: {
      input: {
        ...Object.fromEntries(windowLabels.map((label) => [label, `${label}.html`])),
        ...(mode === "test" ? harnessInputs() : {}),
      },
      output: {
        codeSplitting: {
          groups: [
            { debugName: "shared", name: (id: string) => (keptChunkOf(id) ? null : chunkOf(id)) },
            { debugName: "kept", name: keptChunkOf, includeDependenciesRecursively: false },
          ],
        },
      },
    },
  },
}));
