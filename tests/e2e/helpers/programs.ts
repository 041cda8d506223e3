// Where the built test programs are, and a small helper to run one and read its first lines.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { CHROMIUM_PATH } from "./browser";
import { REPO_DIR } from "./paths";

export const buildDir = process.env.NURV_BUILD_DIR ?? join(REPO_DIR, "build");

export const programs = {
  bridgeServer: join(buildDir, "tests/fixtures/bridge_server/bridge-server"),
  testWorker: join(buildDir, "tests/fixtures/test_worker/test-worker"),
  testRuntimeBin: join(buildDir, "tests/fixtures/test_runtime/bin"),
  chromium: CHROMIUM_PATH,
};

/** The programs that are missing, so a run without a native build can say what it lacks. */
export function missingPrograms(): string[] {
  return [programs.bridgeServer, programs.testWorker, join(programs.testRuntimeBin, "ollama")]
    .concat(programs.chromium)
    .filter((path) => !existsSync(path));
}

export interface Started {
  child: ChildProcess;
  /** The first match of the pattern in the program's standard output. */
  match: RegExpMatchArray;
  output: () => string;
}

/** Starts a program and waits until its standard output matches the pattern. */
export function startProgram(
  command: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  pattern: RegExp,
  timeoutMs = 30_000,
): Promise<Started> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    const output = () => out;
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${command} did not print ${pattern} within ${timeoutMs} ms:\n${out}`));
    }, timeoutMs);
    const onData = (chunk: Buffer) => {
      out += chunk.toString("utf8");
      const match = out.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match, output });
      }
    };
    child.stdout?.on("data", onData);
    child.stderr?.on("data", (chunk: Buffer) => (out += chunk.toString("utf8")));
    child.once("error", (failure) => {
      clearTimeout(timer);
      reject(failure);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code ?? signal}) before it was ready:\n${out}`));
    });
  });
}

/** Ends a started program: SIGTERM, then SIGKILL when it has not ended after a grace period. */
export async function endProgram(child: ChildProcess, graceMs = 15_000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await ended;
  clearTimeout(timer);
}
