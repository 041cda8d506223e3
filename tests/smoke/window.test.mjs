// Smoke test of the real program: the test build nurv-worker-automation (the product's shell with
// WebDriver automation switched on) under Xvfb and a private D-Bus session, started by
// WebKitWebDriver with the test worker as TARNEK_SIDECAR_BIN.
//
//   xvfb-run -a dbus-run-session -- node --test tests/smoke/
//
// NURV_BUILD_DIR names the build folder (default: build/ at the repository root).

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  writeFileSync,
  readFileSync,
  existsSync,
  chmodSync,
  rmSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../..");
const build = resolve(root, process.env.NURV_BUILD_DIR ?? "build");
const program = join(build, "src/nurv-worker-automation");
const testWorker = join(build, "tests/fixtures/test_worker/test-worker");
const closeWindow = join(build, "tests/fixtures/x_close_window/x-close-window");
// The booted window's picture goes here (docs/screenshot.png is a copy of it).
const outputDir = join(build, "smoke");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, probe, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function run(command, args) {
  return execFileSync(command, args, {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

// The program with WebKitWebDriver in front of it. The driver starts it through a small wrapper
// that records its exit status, because the driver, not the test, is its parent.
async function startProgram() {
  const folder = mkdtempSync(join(tmpdir(), "nurv-smoke-"));
  const statusFile = join(folder, "exit-status");
  const wrapper = join(folder, "program.sh");
  const pidFile = join(folder, "pid");
  writeFileSync(
    wrapper,
    `#!/bin/sh\n"${program}" "$@" &\necho $! > "${pidFile}"\nwait $!\necho $? > "${statusFile}"\n`,
  );
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const env = {
    ...process.env,
    TARNEK_SIDECAR_BIN: testWorker,
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    XDG_CACHE_HOME: join(folder, "cache"),
    NO_AT_BRIDGE: "1",
  };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);

  const created = await (
    await fetch(`${base}/session`, {
      method: "POST",
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: wrapper, args: [] } },
        },
      }),
    })
  ).json();
  assert.ok(created.value?.sessionId, `no WebDriver session: ${JSON.stringify(created)}`);
  const session = `${base}/session/${created.value.sessionId}`;

  const execute = async (script, args = []) => {
    const answer = await (
      await fetch(`${session}/execute/async`, {
        method: "POST",
        body: JSON.stringify({ script, args }),
      })
    ).json();
    if (answer.value?.error) throw new Error(`${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  };
  // Calls a command through the page's invoke entry point.
  const invoke = (command, args = {}) =>
    execute(
      `const done = arguments[arguments.length - 1];
       window.__NURV__.invoke(arguments[0], arguments[1]).then(
         (ok) => done({ ok }), (err) => done({ err }));`,
      [command, args],
    );

  // The window's picture once the fonts are in and the page has painted.
  const screenshot = async (file) => {
    await execute(
      `const done = arguments[arguments.length - 1];
       document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)));`,
    );
    await sleep(1000);
    const answer = await (await fetch(`${session}/screenshot`)).json();
    writeFileSync(file, Buffer.from(answer.value, "base64"));
  };

  const exitStatus = () => (existsSync(statusFile) ? readFileSync(statusFile, "utf8").trim() : "");
  // Ends whatever still runs (SIGTERM runs the program's own shut-down) and cleans up.
  const stop = async () => {
    if (existsSync(pidFile) && !exitStatus()) {
      const pid = Number(readFileSync(pidFile, "utf8"));
      try {
        process.kill(pid, "SIGTERM");
        await waitFor("the program to end", async () => !isRunning(pid), 20000);
      } catch {
        // already gone, or it did not end: the driver's end takes it down
      }
    }
    driver.kill();
    await sleep(500);
    try {
      rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
    } catch {
      // a web process that is still ending may write its caches a moment longer
    }
  };
  return { execute, invoke, screenshot, exitStatus, stop };
}

async function headerChip(program) {
  return waitFor("the header chip", async () => {
    const chip = await program.execute(
      `const done = arguments[arguments.length - 1];
       const chip = document.getElementById("app-state-chip");
       done(chip && !chip.hidden ? chip.textContent : null);`,
    );
    return chip;
  });
}

function mainWindow() {
  const id = run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^NURV Worker$"])
    .split("\n")
    .at(-1);
  const geometry = run("xdotool", ["getwindowgeometry", id]);
  const size = geometry.match(/Geometry: (\d+x\d+)/)?.[1];
  // The size limit the window asks the window manager for.
  const hints = run("xprop", ["-id", id, "WM_NORMAL_HINTS"]);
  const minimum = hints
    .match(/minimum size: (\d+) by (\d+)/)
    ?.slice(1, 3)
    .join("x");
  return { id, size, minimum };
}

// The pid of a newly started test worker, or null while the bridge cannot start workers yet.
async function startWorker(program) {
  const started = await program.invoke("spawnSidecar", { env: {} });
  if (started.err === "command spawnSidecar is not available yet") return null;
  assert.match(started.ok ?? "", /^sidecar-\d+$/, JSON.stringify(started));
  const status = await waitFor("a running worker", async () => {
    const { ok } = await program.invoke("coreStatus");
    return ok?.state === "RUNNING" && ok.pid ? ok : null;
  });
  return status.pid;
}

function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat); // a zombie has ended
  } catch {
    return false;
  }
}

// The D-Bus menu of the tray icon: the connection that exports it and the id of an item.
function trayMenu() {
  const path = "/org/ayatana/NotificationItem/tarnek_worker/Menu";
  const names = run("gdbus", [
    "call",
    "--session",
    "--dest",
    "org.freedesktop.DBus",
    "--object-path",
    "/org/freedesktop/DBus",
    "--method",
    "org.freedesktop.DBus.ListNames",
  ]).match(/:\d+\.\d+/g);
  for (const name of names) {
    let layout;
    try {
      layout = run("gdbus", [
        "call",
        "--session",
        "--dest",
        name,
        "--object-path",
        path,
        "--method",
        "com.canonical.dbusmenu.GetLayout",
        "--",
        "0",
        "-1",
        "[]",
      ]);
    } catch {
      continue;
    }
    const items = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map(
      ([, id, label]) => ({ id: Number(id), label }),
    );
    return { name, path, items };
  }
  return null;
}

function clickTrayItem(menu, label) {
  const item = menu.items.find((i) => i.label === label);
  assert.ok(item, `no tray item ${label} in ${JSON.stringify(menu.items)}`);
  run("gdbus", [
    "call",
    "--session",
    "--dest",
    menu.name,
    "--object-path",
    menu.path,
    "--method",
    "com.canonical.dbusmenu.Event",
    "--",
    String(item.id),
    "clicked",
    "<0>",
    "0",
  ]);
}

test("the window boots the page; the tray's Quit stops the worker and ends with status 0", async (t) => {
  const program = await startProgram();
  try {
    assert.equal(await headerChip(program), "Stopped");
    const window = mainWindow();
    assert.equal(window.size, "960x680");
    assert.equal(window.minimum, "720x480");
    mkdirSync(outputDir, { recursive: true });
    await program.screenshot(join(outputDir, "window.png"));

    const menu = await waitFor("the tray menu on D-Bus", async () => trayMenu());
    assert.deepEqual(
      menu.items.map((i) => i.label),
      ["Show", "Pause", "Resume", "Quit"],
    );

    const pid = await startWorker(program);
    if (pid === null) t.diagnostic("the bridge cannot start workers yet: Quit without a worker");
    else assert.ok(isRunning(pid));
    clickTrayItem(menu, "Quit");
    assert.equal(await waitFor("the program's exit", async () => program.exitStatus()), "0");
    if (pid !== null) assert.equal(isRunning(pid), false, "the worker still runs after Quit");
  } finally {
    await program.stop();
  }
});

test("closing the window stops a running worker before the program ends", async (t) => {
  const program = await startProgram();
  try {
    assert.equal(await headerChip(program), "Stopped");
    const window = mainWindow();
    const pid = await startWorker(program);
    if (pid === null) t.diagnostic("the bridge cannot start workers yet: closing without a worker");
    run(closeWindow, [window.id]);
    assert.equal(await waitFor("the program's exit", async () => program.exitStatus()), "0");
    if (pid !== null) {
      assert.equal(isRunning(pid), false, "the worker still runs after the window closed");
    }
  } finally {
    await program.stop();
  }
});
