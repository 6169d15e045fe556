// Builds program.ts into one Node module with its packages inside, so the native end-to-end
// tests run it with plain `node` from their build folder.
import { resolve } from "node:path";
import { defineConfig } from "vite";

export default defineConfig({
  root: resolve(import.meta.dirname, "../../.."),
  logLevel: "warn",
  publicDir: false,
  ssr: { noExternal: true, target: "node" },
  build: {
    ssr: resolve(import.meta.dirname, "program.ts"),
    outDir: process.env.ZARN_FAKE_OUT_DIR ?? resolve(import.meta.dirname, "../../../test-dist/hosted-backend"),
    emptyOutDir: true,
    minify: false,
    rollupOptions: {
      // The WebSocket package's optional native helpers.
      external: ["bufferutil", "utf-8-validate"],
      output: { format: "es", entryFileNames: "program.mjs" },
    },
  },
});
