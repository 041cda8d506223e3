// Browser tests of the built page (tests/e2e), in Debian's Chromium. Build the page first.
import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vitest/config";
import base from "./vite.config.ts";

export default mergeConfig(
  base,
  defineConfig({
    test: {
      dir: fileURLToPath(new URL("../tests/e2e", import.meta.url)),
      environment: "node",
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  }),
);
