// One run of the program without its window: bridge-server over a fresh data folder, the test
// worker as the worker executable, optionally the test runtime, and the page that bridge-server
// serves (the embedded one, whose invoke entry point posts each command back to it) in Debian's
// chromium.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawn, type ChildProcess } from "node:child_process";
import type { Browser, Page } from "playwright-core";
import { endProgram, programs, startProgram } from "./programs";

export const RUNTIME_URL = "http://127.0.0.1:11434";

/** Waits until a loopback address answers at all. */
export async function waitForAnswer(url: string, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      await fetch(url);
      return;
    } catch (failure) {
      if (Date.now() > deadline) throw new Error(`${url} did not answer: ${String(failure)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

export interface AppOptions {
  /** Extra environment for bridge-server, and so for the workers it starts. */
  env?: Record<string, string>;
  /** Start the test runtime first, listing these models, with its executable on the search path
   *  (none: no runtime is started). */
  runtimeModels?: string[];
  /** Put the test runtime's `ollama` on the search path without starting it. */
  runtimeOnPath?: boolean;
  /** Files to place in the data folder before start-up, by name. */
  dataFiles?: Record<string, string>;
}

export interface App {
  page: Page;
  dataDir: string;
  /** Every launch's environment, as the test worker wrote it. */
  launches(): Record<string, string>[];
  /** Calls a command directly, as the page would. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  stop(): Promise<void>;
}

function parseLaunches(text: string): Record<string, string>[] {
  return text
    .split("--- end of environment ---")
    .map((block) => block.trim())
    .filter((block) => block !== "")
    .map((block) => {
      const env: Record<string, string> = {};
      for (const line of block.split("\n")) {
        const eq = line.indexOf("=");
        if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
      }
      return env;
    });
}

export async function startApp(browser: Browser, options: AppOptions = {}): Promise<App> {
  const root = mkdtempSync(join(tmpdir(), "nurv-e2e-"));
  const dataHome = join(root, "data");
  const dataDir = join(dataHome, "NURV");
  mkdirSync(dataDir, { recursive: true });
  for (const [name, content] of Object.entries(options.dataFiles ?? {})) {
    writeFileSync(join(dataDir, name), content);
  }
  const envFile = join(root, "worker-env.txt");
  const children: ChildProcess[] = [];

  const searchPath = [
    options.runtimeOnPath || options.runtimeModels ? programs.testRuntimeBin : "",
    process.env.PATH ?? "",
  ]
    .filter((part) => part !== "")
    .join(":");
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: join(root, "home"),
    XDG_DATA_HOME: dataHome,
    TMPDIR: root,
    PATH: searchPath,
    TARNEK_SIDECAR_BIN: programs.testWorker,
    TEST_WORKER_ENV_FILE: envFile,
    ...options.env,
  };

  try {
    if (options.runtimeModels) {
      // The runtime's fixed loopback address, as setup expects it.
      children.push(
        spawn(join(programs.testRuntimeBin, "ollama"), ["serve"], {
          env: {
            ...env,
            NURV_TEST_RUNTIME_MODELS: options.runtimeModels.join(","),
          },
          stdio: "ignore",
        }),
      );
      await waitForAnswer(`${RUNTIME_URL}/api/version`);
    }
    const bridge = await startProgram(
      programs.bridgeServer,
      [],
      env,
      /bridge-server listening on (http:\/\/127\.0\.0\.1:\d+)/,
    );
    children.push(bridge.child);
    // bridge-server serves the embedded page with an invoke entry point that posts to it.
    const context = await browser.newContext({ viewport: { width: 960, height: 900 } });
    const page = await context.newPage();
    await page.goto(bridge.match[1]!);
    await page.waitForSelector("#app-state-chip:not([hidden])", {
      timeout: 30_000,
    });

    return {
      page,
      dataDir,
      launches: () => (existsSync(envFile) ? parseLaunches(readFileSync(envFile, "utf8")) : []),
      invoke: (cmd, args = {}) =>
        page.evaluate(({ cmd, args }) => window.__NURV__!.invoke(cmd, args), {
          cmd,
          args,
        }),
      async stop() {
        await context.close();
        for (const child of children.reverse()) await endProgram(child);
        rmSync(root, { recursive: true, force: true });
      },
    };
  } catch (failure) {
    for (const child of children.reverse()) await endProgram(child);
    rmSync(root, { recursive: true, force: true });
    throw failure;
  }
}
