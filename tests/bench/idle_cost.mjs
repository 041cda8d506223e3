#!/usr/bin/env node
// Idle cost of the open window: the CPU share of the program's whole process tree (the shell, the
// web engine's web and network processes and, when one runs, the worker) while it sits open,
// beside the same figure for WebKitGTK's MiniBrowser showing the page's markup and stylesheet
// without its script, measured at the same time on the same X server.
//
// Each run starts a private Xvfb and D-Bus session, starts every program with a fresh data
// folder, places the windows side by side, waits --settle seconds from the start, then reads
// /proc over the next --measure seconds. Scenarios:
//   idle    the window as it opens on a fresh data folder, no worker
//   worker  the window on the Status tab with the test worker running, started by pressing
//           "Start contributing" with xdotool
// A benchmark, not a test: the figures depend on the machine and on what else runs on it.
//
//   node tests/bench/idle_cost.mjs [--program PATH]... [--worker PATH] [--scenario idle|worker|both]
//                                  [--runs N] [--settle S] [--measure S] [--page DIST_INDEX]

import { spawn, execFileSync } from "node:child_process";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative, resolve } from "node:path";
import { parseArgs } from "node:util";

const root = resolve(import.meta.dirname, "../..");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const USAGE = `usage: node tests/bench/idle_cost.mjs [options]
  --program PATH   the program to measure; repeat to measure several side by side
                   (default: build/src/nurv-worker)
  --worker PATH    the worker executable for the worker scenario
                   (default: build/tests/fixtures/test_worker/test-worker)
  --scenario S     idle, worker or both (default: both)
  --runs N         runs of each scenario; the median is reported (default: 1)
  --settle S       seconds from start to the measurement (default: 30)
  --measure S      seconds measured (default: 60)
  --page PATH      the built page whose markup MiniBrowser shows (default: dist/index.html)
  --help           print this and exit`;

function options() {
  let parsed;
  try {
    parsed = parseArgs({
      options: {
        program: { type: "string", multiple: true },
        worker: { type: "string" },
        scenario: { type: "string", default: "both" },
        runs: { type: "string", default: "1" },
        settle: { type: "string", default: "30" },
        measure: { type: "string", default: "60" },
        page: { type: "string" },
        help: { type: "boolean" },
      },
    }).values;
  } catch (error) {
    fail(`${error.message}\n${USAGE}`);
  }
  if (parsed.help) {
    console.log(USAGE);
    process.exit(0);
  }
  const number = (name, min) => {
    const value = Number(parsed[name]);
    if (!Number.isFinite(value) || value < min) fail(`--${name} must be a number >= ${min}`);
    return value;
  };
  const scenarios = { idle: ["idle"], worker: ["worker"], both: ["idle", "worker"] }[
    parsed.scenario
  ];
  if (!scenarios) fail(`--scenario must be idle, worker or both, not ${parsed.scenario}`);
  const programs = (parsed.program ?? [join(root, "build/src/nurv-worker")]).map((p) => resolve(p));
  const worker = resolve(
    parsed.worker ?? join(root, "build/tests/fixtures/test_worker/test-worker"),
  );
  const page = resolve(parsed.page ?? join(root, "dist/index.html"));
  for (const program of programs) if (!existsSync(program)) fail(`no program at ${program}`);
  if (scenarios.includes("worker") && !existsSync(worker)) fail(`no worker at ${worker}`);
  if (!existsSync(page)) fail(`no built page at ${page} (build the page first)`);
  for (const tool of ["Xvfb", "dbus-daemon", "xdotool"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      fail(`${tool} is not installed (scripts/deps.sh installs it)`);
    }
  }
  return {
    programs,
    worker,
    page,
    scenarios,
    runs: number("runs", 1),
    settleMs: number("settle", 1) * 1000,
    measureMs: number("measure", 1) * 1000,
  };
}

function fail(text) {
  console.error(`idle_cost: ${text}`);
  process.exit(2);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

// ---- /proc ------------------------------------------------------------------------------------

/** Every process as {pid, ppid, name, ticks}; ticks counts its own and its reaped children's. */
function processes() {
  const table = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended while listing
    }
    const close = stat.lastIndexOf(")");
    const name = stat.slice(stat.indexOf("(") + 1, close);
    const fields = stat.slice(close + 2).split(" "); // fields[0] is the state (field 3)
    const [utime, stime, cutime, cstime] = fields.slice(11, 15).map(Number);
    table.push({
      pid: Number(entry),
      ppid: Number(fields[1]),
      name,
      ticks: utime + stime + cutime + cstime,
    });
  }
  return table;
}

/** The process and all its descendants, by pid. */
function tree(rootPid, table = processes()) {
  const children = new Map();
  for (const p of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const found = new Map();
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.set(child.pid, child);
      walk(child.pid);
    }
  };
  const self = table.find((p) => p.pid === rootPid);
  if (self) found.set(self.pid, self);
  walk(rootPid);
  return found;
}

/**
 * CPU share of one core per process name between two samples of a tree. A process that ended in
 * between was reaped by its parent, whose children's times now hold its time.
 */
function share(before, after, elapsedMs) {
  const byName = new Map();
  for (const [pid, p] of after) {
    const used = p.ticks - (before.get(pid)?.ticks ?? 0);
    byName.set(p.name, (byName.get(p.name) ?? 0) + used);
  }
  const percent = (ticks) => (100 * ticks) / CLOCK_TICKS / (elapsedMs / 1000);
  const parts = [...byName].map(([name, ticks]) => [name, percent(ticks)]);
  return { total: parts.reduce((sum, [, p]) => sum + p, 0), parts };
}

// ---- processes we start -------------------------------------------------------------------------

// Every child still running, for the clean-up after a failure or Ctrl-C.
const running = new Set();

function start(command, args, env, stdio = "ignore") {
  const child = spawn(command, args, { env, stdio });
  running.add(child);
  child.once("exit", () => running.delete(child));
  return child;
}

async function stopAll(children, graceMs) {
  for (const child of [...children].reverse()) await stop(child, graceMs);
}

/** Stops a child we started and whatever it left running: SIGTERM, then SIGKILL. */
async function stop(child, graceMs = 10_000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const leftovers = [...tree(child.pid).keys()].filter((pid) => pid !== child.pid);
  child.kill("SIGTERM");
  const deadline = Date.now() + graceMs;
  while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) {
    await sleep(100);
  }
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  for (const pid of leftovers) {
    try {
      process.kill(pid, 0);
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}

/** The first line a child writes on its standard output. */
function firstLine(child, what) {
  return new Promise((done, failed) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) done(text.slice(0, end).trim());
    });
    child.once("exit", () => failed(new Error(`${what} ended before it was ready`)));
  });
}

// Windows are placed side by side, none covering another.
const WINDOW_SLOT = 1000;

async function startSession(folder, windows) {
  const xvfb = start(
    "Xvfb",
    ["-displayfd", "1", "-nolisten", "tcp", "-screen", "0", `${WINDOW_SLOT * windows}x800x24`],
    process.env,
    ["ignore", "pipe", "ignore"],
  );
  const display = `:${await firstLine(xvfb, "Xvfb")}`;
  const bus = start(
    "dbus-daemon",
    ["--session", "--nofork", "--print-address=1", `--address=unix:dir=${folder}`],
    process.env,
    ["ignore", "pipe", "ignore"],
  );
  const address = await firstLine(bus, "dbus-daemon");
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: address,
    NO_AT_BRIDGE: "1",
  };
  delete env.WAYLAND_DISPLAY;
  return {
    env,
    children: [xvfb, bus],
    async end() {
      await stop(bus);
      await stop(xvfb);
      // A killed server leaves its lock and socket behind.
      const number = display.slice(1);
      rmSync(`/tmp/.X${number}-lock`, { force: true });
      rmSync(`/tmp/.X11-unix/X${number}`, { force: true });
    },
  };
}

/** Private XDG folders under `folder`, so nothing is shared with the user or another program. */
function privateFolders(env, folder) {
  const folders = {
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    XDG_CACHE_HOME: join(folder, "cache"),
  };
  for (const path of Object.values(folders)) mkdirSync(path, { recursive: true });
  return { ...env, ...folders };
}

/** A copy of the built page without its script: the same markup, stylesheet and fonts. */
function staticPage(page, folder) {
  const copy = join(folder, "static");
  cpSync(dirname(page), copy, { recursive: true });
  const html = readFileSync(page, "utf8").replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "");
  writeFileSync(join(copy, basename(page)), html);
  return `file://${join(copy, basename(page))}`;
}

function xdotool(env, args) {
  return execFileSync("xdotool", args, { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] })
    .trim()
    .split("\n")
    .filter(Boolean);
}

async function waitFor(what, probe, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const value = probe();
      if (value) return value;
    } catch {
      // not yet
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/**
 * Presses "Start contributing" on the Status tab, which opens first when limits are saved: a click
 * in the window's empty top margin puts the keyboard before the tab list, Tab reaches the selected
 * tab, Tab the button, Enter presses it. Tried again while the page may still be booting.
 */
async function startWorkerThroughPage(env, program, window, worker) {
  const workerRuns = () => runsWorker(program, worker);
  for (let attempt = 0; attempt < 6; attempt += 1) {
    await sleep(3_000);
    if (workerRuns()) return;
    xdotool(env, ["windowfocus", "--sync", window]);
    xdotool(env, ["mousemove", "--window", window, "480", "6", "click", "1"]);
    xdotool(env, ["key", "--delay", "150", "Tab", "Tab", "Return"]);
  }
  await waitFor("the worker to start", workerRuns, 10_000);
}

/** Whether the worker runs in the program's tree (process names are cut to 15 characters). */
function runsWorker(program, worker, table = processes()) {
  const name = basename(worker).slice(0, 15);
  return [...tree(program.pid, table).values()].some((p) => p.name === name);
}

/** Waits for the child's window and moves it into the given slot. */
async function placeWindow(env, child, slot) {
  const window = await waitFor("a window", () =>
    xdotool(env, ["search", "--onlyvisible", "--pid", String(child.pid)]).at(-1),
  );
  xdotool(env, ["windowmove", "--sync", window, String(slot * WINDOW_SLOT), "0"]);
  return window;
}

// ---- one run ----------------------------------------------------------------------------------

async function run(config, scenario) {
  const folder = mkdtempSync(join(tmpdir(), "nurv-idle-cost-"));
  const session = await startSession(folder, config.programs.length + 1);
  try {
    const programs = config.programs.map((path, index) => {
      const env = privateFolders(session.env, join(folder, `program-${index}`));
      if (scenario === "worker") {
        env.TARNEK_SIDECAR_BIN = config.worker;
        // Saved limits with contribution on: the page opens on the Status tab.
        const data = join(env.XDG_DATA_HOME, "NURV");
        mkdirSync(data, { recursive: true });
        writeFileSync(
          join(data, "policy.json"),
          JSON.stringify({ enabled: true, backend: "canned" }, null, 2),
        );
      }
      const child = start(path, [], env);
      return { label: relative(root, path), child };
    });
    const browserEnv = privateFolders(session.env, join(folder, "minibrowser"));
    const browser = existsSync(MINIBROWSER)
      ? {
          label: "MiniBrowser",
          child: start(MINIBROWSER, [staticPage(config.page, folder)], browserEnv),
        }
      : null;
    const begun = Date.now();

    const measured = [...programs, ...(browser ? [browser] : [])];
    const windows = [];
    for (const [slot, { child }] of measured.entries()) {
      windows.push(await placeWindow(session.env, child, slot));
    }
    if (scenario === "worker") {
      for (const [i, { child }] of programs.entries()) {
        await startWorkerThroughPage(session.env, child, windows[i], config.worker);
      }
    }
    await sleep(Math.max(0, config.settleMs - (Date.now() - begun)));

    for (const { label, child } of measured) {
      if (child.exitCode !== null)
        throw new Error(`${label} ended early (status ${child.exitCode})`);
    }
    const first = processes();
    const firstTrees = measured.map(({ child }) => tree(child.pid, first));
    const from = Date.now();
    await sleep(config.measureMs);
    const second = processes();
    const elapsed = Date.now() - from;
    const results = measured.map(({ label, child }, i) => ({
      label,
      ...share(firstTrees[i], tree(child.pid, second), elapsed),
    }));
    if (scenario === "worker") {
      for (const { label, child } of programs) {
        if (!runsWorker(child, config.worker, second)) {
          throw new Error(`the worker of ${label} no longer runs`);
        }
      }
    }
    return results;
  } finally {
    await stopAll(
      [...running].filter((child) => !session.children.includes(child)),
      20_000,
    );
    await session.end();
    rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const pct = (value) => `${value.toFixed(2)} %`;

// What the open window may cost, in percent of one core.
const GOALS = { idle: 0.5, worker: 1 };

/** Each figure, with its ratio to MiniBrowser's when it is not MiniBrowser's own. */
function figure(result, results) {
  const browser = results.find((r) => r.label === "MiniBrowser");
  const ratio =
    browser && result !== browser
      ? `  (x${(result.total / browser.total).toFixed(1)} MiniBrowser)`
      : "";
  return `${result.label}: ${pct(result.total)} of one core${ratio}`;
}

function printRun(results) {
  for (const result of results) {
    const parts = result.parts
      .filter(([, p]) => p >= 0.005)
      .sort((a, b) => b[1] - a[1])
      .map(([name, p]) => `${name} ${p.toFixed(2)}`)
      .join(", ");
    console.log(`  ${figure(result, results)}  [${parts}]`);
  }
}

async function main() {
  const config = options();
  if (!existsSync(MINIBROWSER)) {
    console.log(`MiniBrowser is not installed at ${MINIBROWSER}: measuring without it.`);
  }
  console.log(
    `idle cost: CPU share of each process tree over ${config.measureMs / 1000} s, ` +
      `from ${config.settleMs / 1000} s after start; ${config.runs} run(s) per scenario`,
  );
  for (const scenario of config.scenarios) {
    const runs = [];
    for (let i = 0; i < config.runs; i += 1) {
      console.log(`${scenario}, run ${i + 1}:`);
      const results = await run(config, scenario);
      printRun(results);
      runs.push(results);
    }
    console.log(
      `${scenario}, median of ${runs.length} (goal: under ${GOALS[scenario]} % of one core):`,
    );
    const labels = runs[0].map((r) => r.label);
    const medians = labels.map((label) => ({
      label,
      total: median(runs.map((results) => results.find((r) => r.label === label).total)),
    }));
    for (const m of medians) console.log(`  ${figure(m, medians)}`);
  }
}

process.on("SIGINT", async () => {
  await stopAll(running, 2_000);
  process.exit(130);
});

main().catch(async (error) => {
  console.error(`idle_cost: ${error.message}`);
  await stopAll(running, 2_000);
  process.exit(1);
});
