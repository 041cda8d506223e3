// The embedded page as bridge-server serves it, in Debian's Chromium, against the real command
// bridge and the test worker: the page boots, the tabs switch, and the header chip follows the
// worker through a start and a stop.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./helpers/browser";
import { REPO_DIR } from "./helpers/paths";

const BUILD_DIR = process.env.NURV_BUILD_DIR ?? join(REPO_DIR, "build");
const BRIDGE_SERVER = join(BUILD_DIR, "tests/fixtures/bridge_server/bridge-server");
const TEST_WORKER = join(BUILD_DIR, "tests/fixtures/test_worker/test-worker");

let server: ChildProcess;
let origin: string;
let dataHome: string;
let browser: Browser;

beforeAll(async () => {
  dataHome = mkdtempSync(join(tmpdir(), "nurv-e2e-"));
  server = spawn(BRIDGE_SERVER, ["--port", "0"], {
    env: { ...process.env, TARNEK_SIDECAR_BIN: TEST_WORKER, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: server.stdout! });
  origin = await new Promise<string>((resolve, reject) => {
    server.once("error", reject);
    server.once("exit", (code) => reject(new Error(`bridge-server ended with ${code}`)));
    lines.once("line", (line) => {
      const match = /^bridge-server listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match?.[1]) resolve(match[1]);
      else reject(new Error(`unexpected first line: ${line}`));
    });
  });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once("exit", resolve));
    server.kill("SIGTERM");
    await ended;
  }
  rmSync(dataHome, { recursive: true, force: true });
});

describe("the page served by bridge-server", () => {
  it("boots, switches tabs and follows the test worker through start and stop", async () => {
    const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));

    await page.goto(`${origin}/`);
    const chip = page.locator("#app-state-chip");
    await chip.waitFor({ state: "visible", timeout: 30_000 });
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Stopped");

    for (const name of ["limits", "chat", "credits", "diagnostics", "enroll", "setup", "status"]) {
      await page.click(`#tab-${name}`);
      expect(await page.getAttribute(`#tab-${name}`, "aria-selected")).toBe("true");
      expect(await page.locator(`#panel-${name}`).isVisible()).toBe(true);
    }

    await page.click("#status-start");
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Ready for work");
    await page.click("#status-stop");
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Stopped");
    expect(problems).toEqual([]);
    await page.close();
  });
});
