import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const pageDir = fileURLToPath(new URL(".", import.meta.url));
const repoDir = fileURLToPath(new URL("..", import.meta.url));
const testsDir = fileURLToPath(new URL("../tests/page", import.meta.url));

export default defineConfig({
  root: pageDir,
  base: "/",
  build: {
    // The window shell embeds the built page from dist/ at the repository root.
    outDir: "../dist",
    emptyOutDir: true,
    // Fonts and every other asset stay separate files; nothing is inlined as a data address.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  resolve: {
    // The tests beside this folder take their packages from this folder's node_modules.
    alias: { "fast-check": fileURLToPath(new URL("node_modules/fast-check", import.meta.url)) },
  },
  test: {
    dir: testsDir,
    include: ["**/*.test.ts"],
    environment: "jsdom",
  },
  server: {
    // The tests live beside this folder, under tests/ at the repository root.
    fs: { allow: [repoDir] },
  },
});
