import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Four documents, one per window; the shell serves the output from the executable.
// The build folder comes from the native build so parallel builds never share one.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.ZARN_WEB_OUT_DIR ?? "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: "index.html",
        app: "app.html",
        overlay: "overlay.html",
        caret: "caret.html",
      },
    },
  },
});
