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
  readdirSync,
  statSync,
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

// A WebKitWebDriver with one session; `args` choose how it reaches the program.
async function startDriver(args, capabilities, env = process.env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, ...args], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  let created;
  try {
    await waitFor(
      "WebKitWebDriver",
      async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(5_000) })).ok,
    );
    created = await (
      await fetch(`${base}/session`, {
        signal: AbortSignal.timeout(90_000),
        method: "POST",
        body: JSON.stringify({ capabilities }),
      })
    ).json();
    assert.ok(created.value?.sessionId, `no WebDriver session: ${JSON.stringify(created)}`);
  } catch (error) {
    driver.kill();
    throw error;
  }
  const session = `${base}/session/${created.value.sessionId}`;

  const execute = async (script, args = []) => {
    const answer = await (
      await fetch(`${session}/execute/async`, {
        signal: AbortSignal.timeout(90_000),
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
    const answer = await (
      await fetch(`${session}/screenshot`, { signal: AbortSignal.timeout(90_000) })
    ).json();
    writeFileSync(file, Buffer.from(answer.value, "base64"));
  };
  return { execute, invoke, screenshot, stop: () => driver.kill() };
}

// The program with WebKitWebDriver in front of it. The driver starts it through a small wrapper
// that records its pid, its standard error, the address of its automation server, and its exit
// status, because the driver, not the test, is its parent. `setUp` may prepare the run's folder
// and answers extra environment for the program.
async function startProgram(setUp = () => ({})) {
  const folder = mkdtempSync(join(tmpdir(), "nurv-smoke-"));
  const file = (name) => join(folder, name);
  const wrapper = file("program.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh
echo "$WEBKIT_INSPECTOR_SERVER" > "${file("server")}"
"${program}" "$@" 2> "${file("stderr")}" &
echo $! > "${file("pid")}"
wait $!
echo $? > "${file("exit-status")}"
`,
  );
  chmodSync(wrapper, 0o755);

  const env = {
    ...process.env,
    TARNEK_SIDECAR_BIN: testWorker,
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    XDG_CACHE_HOME: join(folder, "cache"),
    NO_AT_BRIDGE: "1",
    ...setUp(folder),
  };
  const driver = await startDriver(
    [],
    { alwaysMatch: { "webkitgtk:browserOptions": { binary: wrapper, args: [] } } },
    env,
  );
  const drivers = [driver];

  const read = (name) => (existsSync(file(name)) ? readFileSync(file(name), "utf8") : "");
  const exitStatus = () => read("exit-status").trim();
  const pid = () => Number(read("pid"));
  // A new session with the running program, through a driver of its own: WebKit ends the
  // automation session when the page's web process ends.
  const attach = async () => {
    const attached = await startDriver([`--target=${read("server").trim()}`], {});
    drivers.push(attached);
    return attached;
  };
  // Ends whatever still runs (SIGTERM runs the program's own shut-down) and cleans up.
  const stop = async () => {
    if (pid() && !exitStatus()) {
      try {
        process.kill(pid(), "SIGTERM");
        await waitFor("the program to end", async () => !isRunning(pid()), 20000);
      } catch {
        // already gone, or it did not end: the driver's end takes it down
      }
    }
    for (const each of drivers) each.stop();
    await sleep(500);
    try {
      rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
    } catch {
      // a web process that is still ending may write its caches a moment longer
    }
  };
  return { ...driver, attach, exitStatus, pid, stderr: () => read("stderr"), stop };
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

async function mainWindow() {
  const id = await waitFor("the window", async () =>
    run("xdotool", ["search", "--onlyvisible", "--name", "^NURV Worker$"]).split("\n").at(-1),
  );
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

// Starts a test worker through the bridge; answers its pid once it runs.
async function startWorker(program) {
  const started = await program.invoke("spawnSidecar", { env: {} });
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

// The program's web processes (WebKitWebProcess, "WebKitWebProces" as the kernel names it),
// found among its descendants.
function webProcesses(pid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [, name, state, parent] = readFileSync(`/proc/${entry}/stat`, "utf8").match(
        /^\d+ \((.*)\) (\S) (\d+)/,
      );
      if (state === "Z") continue;
      parents.set(Number(entry), Number(parent));
      names.set(Number(entry), name);
    } catch {
      // ended meanwhile
    }
  }
  const descends = (child) => {
    for (let at = parents.get(child); at; at = parents.get(at)) if (at === pid) return true;
    return false;
  };
  return [...names]
    .filter(([child, name]) => name === "WebKitWebProces" && descends(child))
    .map(([child]) => child);
}

// The texts that assistive technology reads in the program's window named `title`, through the
// accessibility bus (AT-SPI); the program must run with NO_AT_BRIDGE=0.
function accessibleTexts(title) {
  const [, address] = run("gdbus", [
    "call",
    "--session",
    "--dest",
    "org.a11y.Bus",
    "--object-path",
    "/org/a11y/bus",
    "--method",
    "org.a11y.Bus.GetAddress",
  ]).match(/'([^']*)'/);
  const call = ([dest, path], ...method) =>
    run("gdbus", [
      "call",
      "--address",
      address,
      "--dest",
      dest,
      "--object-path",
      path,
      "--method",
      ...method,
    ]);
  const children = (node) =>
    [
      ...call(node, "org.a11y.atspi.Accessible.GetChildren").matchAll(
        /\('([^']*)', objectpath '([^']*)'\)/g,
      ),
    ].map(([, dest, path]) => [dest, path]);
  const name = (node) =>
    call(node, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name").match(
      /<'(.*)'>/,
    )?.[1];
  const texts = [];
  for (const app of children(["org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"])) {
    for (const frame of children(app)) {
      if (name(frame) === title) texts.push(...children(frame).map(name));
    }
  }
  return texts;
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

// Generous limits: a test that cannot go on fails instead of hanging the whole run.
const limits = { timeout: 240_000 };

test(
  "the window boots the page; the tray's Quit stops the worker and ends with status 0",
  limits,
  async () => {
    const program = await startProgram();
    try {
      assert.equal(await headerChip(program), "Stopped");
      const window = await mainWindow();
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
      assert.ok(isRunning(pid));
      clickTrayItem(menu, "Quit");
      assert.equal(await waitFor("the program's exit", async () => program.exitStatus()), "0");
      assert.equal(isRunning(pid), false, "the worker still runs after Quit");
    } finally {
      await program.stop();
    }
  },
);

test("closing the window stops a running worker before the program ends", limits, async () => {
  const program = await startProgram();
  try {
    assert.equal(await headerChip(program), "Stopped");
    const window = await mainWindow();
    const pid = await startWorker(program);
    assert.ok(isRunning(pid));
    run(closeWindow, [window.id]);
    assert.equal(await waitFor("the program's exit", async () => program.exitStatus()), "0");
    assert.equal(isRunning(pid), false, "the worker still runs after the window closed");
  } finally {
    await program.stop();
  }
});

// The permission bits of a file, such as 0o600.
const modeOf = (path) => statSync(path).mode & 0o777;

// Where the window saves the diagnostics file, by what the desktop names: the XDG download
// folder (made when missing), else ~/Downloads when it exists, else the home folder. Wherever it
// goes, only its owner may read it.
for (const { name, userDirs, downloadsExists, folder } of [
  {
    name: "the folder the desktop names",
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n',
    downloadsExists: true,
    folder: "Fetched",
  },
  {
    name: "~/Downloads when none is named",
    userDirs: null,
    downloadsExists: true,
    folder: "Downloads",
  },
  {
    name: "the home folder without either",
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/"\n',
    downloadsExists: false,
    folder: "",
  },
]) {
  test(`the diagnostics file goes to ${name}`, limits, async () => {
    let home;
    const program = await startProgram((runFolder) => {
      home = join(runFolder, "home");
      mkdirSync(join(runFolder, "config"), { recursive: true });
      if (userDirs !== null) writeFileSync(join(runFolder, "config", "user-dirs.dirs"), userDirs);
      if (downloadsExists) mkdirSync(join(home, "Downloads"), { recursive: true });
      else mkdirSync(home, { recursive: true });
      return { HOME: home };
    });
    try {
      assert.equal(await headerChip(program), "Stopped");
      await program.execute(
        `const done = arguments[arguments.length - 1];
         document.getElementById("tab-diagnostics").click();
         document.getElementById("diagnostics-build").click();
         done(null);`,
      );
      const saved = (dir) =>
        existsSync(dir)
          ? readdirSync(dir).filter((file) => /^nurv-worker-diagnostics-.*\.json$/.test(file))
          : [];
      const [file] = await waitFor(`the file in ~/${folder}`, async () => {
        const files = saved(join(home, folder));
        return files.length > 0 ? files : null;
      });
      const bundle = JSON.parse(readFileSync(join(home, folder, file), "utf8"));
      assert.equal(bundle.profile.app, "NURV Worker");
      assert.equal(modeOf(join(home, folder, file)).toString(8), "600");
      for (const other of ["", "Downloads", "Fetched"].filter((f) => f !== folder)) {
        assert.deepEqual(saved(join(home, other)), [], `a file in ~/${other} too`);
      }
    } finally {
      await program.stop();
    }
  });
}

// The program with an older diagnostics file, that others could read, in ~/Downloads; `env`
// answers extra environment for the program from that folder. `save(text)` downloads a file of
// that name the way the page downloads its own.
async function startWithOlderFile(env = () => ({})) {
  const name = "nurv-worker-diagnostics-2025-01-02T03-04-05-678Z.json";
  let downloads, older;
  const program = await startProgram((runFolder) => {
    const home = join(runFolder, "home");
    downloads = join(home, "Downloads");
    mkdirSync(downloads, { recursive: true });
    older = join(downloads, name);
    writeFileSync(older, "older");
    chmodSync(older, 0o644);
    return { HOME: home, ...env(downloads) };
  });
  const save = (text) =>
    program.execute(
      `const done = arguments[arguments.length - 1];
       const link = document.createElement("a");
       link.href = URL.createObjectURL(new Blob([arguments[0]], { type: "application/json" }));
       link.download = ${JSON.stringify(name)};
       document.body.append(link);
       link.click();
       link.remove();
       done(null);`,
      [text],
    );
  return { program, downloads, older, name, save };
}

test(
  "a saved file replaces one of its name that others could read, for its owner only",
  limits,
  async () => {
    const { program, downloads, older, name, save } = await startWithOlderFile();
    try {
      assert.equal(await headerChip(program), "Stopped");
      await save("newer");
      await waitFor("the newer file", async () => readFileSync(older, "utf8") === "newer");
      assert.equal(modeOf(older).toString(8), "600");
      assert.deepEqual(readdirSync(downloads), [name]);
    } finally {
      await program.stop();
    }
  },
);

// A save that fails (here: as on a full disk, through a preloaded library) keeps the older file as
// it was and leaves no other file behind.
const saveFailure = join(build, "tests/fixtures/save_failure/libsave-failure.so");
for (const { name, failure, reason } of [
  {
    name: "whose file cannot be made",
    failure: "NURV_FAIL_CREATE_IN",
    reason: /^No space left on device$/,
  },
  { name: "that fails part way", failure: "NURV_FAIL_WRITE_IN", reason: /./ },
]) {
  test(`a save ${name} keeps the older file`, limits, async () => {
    const {
      program,
      downloads,
      older,
      name: file,
      save,
    } = await startWithOlderFile((folder) => ({ LD_PRELOAD: saveFailure, [failure]: folder }));
    try {
      assert.equal(await headerChip(program), "Stopped");
      await save("newer");
      const lead = `[nurv] cannot save ${older}: `;
      const said = () =>
        program
          .stderr()
          .split("\n")
          .find((line) => line.startsWith(lead));
      const olderChanged = () => !existsSync(older) || readFileSync(older, "utf8") !== "older";
      await waitFor("the failed save", async () => said() || olderChanged());
      assert.equal(existsSync(older) && readFileSync(older, "utf8"), "older");
      assert.equal(modeOf(older).toString(8), "644");
      assert.match(said().slice(lead.length), reason);
      assert.deepEqual(readdirSync(downloads), [file]);
    } finally {
      await program.stop();
    }
  });
}

test(
  "the window shows its page again after its web process ends, and past the bound says it is lost",
  limits,
  async () => {
    // With the accessibility bridge, which reads the text that takes the page's place.
    const program = await startProgram(() => ({ NO_AT_BRIDGE: "0" }));
    try {
      assert.equal(await headerChip(program), "Stopped");
      const window = await mainWindow();
      const worker = await startWorker(program);
      const ended = "[nurv] the page's web process ended: it crashed or was killed";
      const endedLines = () =>
        program
          .stderr()
          .split("\n")
          .filter((line) => line === ended);

      // Three ends within the spell are recovered, each by a new document on the start page. Each
      // web process is ended only once the page answers from it: one that ends at its very start,
      // before it has told WebKit its pid, takes the program down with it (WebKit aborts).
      let page = program;
      for (let round = 1; round <= 3; round++) {
        const [lost] = webProcesses(program.pid());
        // A mark on the document that goes, and a stream of page calls on their way when it does.
        await page.execute(
          `const done = arguments[arguments.length - 1];
           window.lostDocument = true;
           setInterval(() => { for (let i = 0; i < 20; i++) window.__NURV__.invoke("dataDir"); });
           done(null);`,
        );
        process.kill(lost, "SIGKILL");
        await waitFor(
          `a new web process (round ${round})`,
          async () => webProcesses(program.pid()).some((pid) => pid !== lost),
          20_000,
        );
        page = await program.attach();
        // The new document boots and finds the worker that went on running.
        await waitFor(
          "the header chip to show the running worker",
          async () => (await headerChip(page)) === "Ready for work",
        );
        const answer = await page.invoke("dataDir");
        assert.match(answer.ok ?? "", /NURV$/, JSON.stringify(answer));
        assert.equal(
          await page.execute(`arguments[arguments.length - 1](window.lostDocument ?? false);`),
          false,
          "the lost document is still shown",
        );
        assert.equal(endedLines().length, round);
      }

      // The fourth is one too many: the window says the page is lost, and the rest goes on.
      const [lost] = webProcesses(program.pid());
      process.kill(lost, "SIGKILL");
      await waitFor("the page given up", async () =>
        program
          .stderr()
          .includes("[nurv] the page failed too often; it is no longer shown again\n"),
      );
      const texts = await waitFor("the lost-page text", async () => {
        const shown = accessibleTexts("NURV Worker");
        return shown.length ? shown : null;
      });
      assert.deepEqual(texts, [
        "The page cannot be shown. The worker goes on as before. To see the page again, quit " +
          "NURV Worker from its tray icon or close this window, then start NURV Worker again.",
      ]);
      assert.equal(endedLines().length, 4);
      assert.deepEqual(webProcesses(program.pid()), [], "the page was loaded again");
      assert.ok(isRunning(worker), "the worker ended with the page");
      assert.ok(trayMenu(), "the tray menu went with the page");

      run(closeWindow, [window.id]);
      assert.equal(await waitFor("the program's exit", async () => program.exitStatus()), "0");
      assert.equal(isRunning(worker), false, "the worker still runs after the window closed");
    } finally {
      await program.stop();
    }
  },
);
