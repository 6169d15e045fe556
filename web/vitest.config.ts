import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

export default defineConfig({
  define: { __ZARN_VERSION__: JSON.stringify(pkg.version) },
  test: {
    projects: [
      {
        extends: true,
        test: { name: "unit", include: ["test/unit/**/*.test.ts"], environment: "node" },
      },
      {
        extends: true,
        test: {
          name: "pages",
          include: ["test/pages/**/*.test.ts"],
          environment: "node",
          testTimeout: 60_000,
          hookTimeout: 120_000,
          // One browser at a time: the page tests share the machine with the native build.
          fileParallelism: false,
        },
      },
      {
        extends: true,
        // On demand only (npm run bench:home-route): figures, not pass or fail.
        test: { name: "bench", include: ["../bench/*.bench.ts"], environment: "node", hookTimeout: 120_000 },
      },
    ],
  },
});
