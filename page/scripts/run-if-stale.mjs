// Runs a command unless its output is newer than every input (files, or folders searched deeply):
//
//   node run-if-stale.mjs <output> <input>... -- <command> <argument>...
//
// Every CMake build folder (native, sanitized, Windows) shares page/node_modules and dist/. A
// fresh build folder has no record of them and would otherwise reinstall the packages and rebuild
// the page that another build folder has just made.
import { spawnSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";

const args = process.argv.slice(2);
const separator = args.indexOf("--");
if (separator < 1 || separator === args.length - 1) {
  console.error("usage: run-if-stale.mjs <output> <input>... -- <command> <argument>...");
  process.exit(2);
}
const [output, ...inputs] = args.slice(0, separator);
const [command, ...commandArgs] = args.slice(separator + 1);

function newest(path) {
  const stats = statSync(path);
  if (!stats.isDirectory()) return stats.mtimeMs;
  return readdirSync(path).reduce(
    (latest, name) => Math.max(latest, newest(join(path, name))),
    stats.mtimeMs,
  );
}

function outputTime() {
  try {
    return statSync(output).mtimeMs;
  } catch {
    return -Infinity;
  }
}

if (outputTime() > Math.max(...inputs.map(newest))) process.exit(0);
const run = spawnSync(command, commandArgs, { stdio: "inherit" });
if (run.error) {
  console.error(`run-if-stale: cannot run ${command}: ${run.error.message}`);
  process.exit(1);
}
process.exit(run.status ?? 1);
