import { fileURLToPath } from "node:url";

/** The repository root, the built page and a folder for test output (ignored by git). */
export const REPO_DIR = fileURLToPath(new URL("../../../", import.meta.url));
export const DIST_DIR = fileURLToPath(new URL("../../../dist/", import.meta.url));
export const OUTPUT_DIR = fileURLToPath(new URL("../../../build/page-e2e/", import.meta.url));
