// Takes the screenshots under docs/ of the Setup, Enroll, Limits and Status screens in the real
// window (the test build nurv-worker-automation, driven by WebKitWebDriver), with the test worker
// and the test runtime standing in for the worker and Ollama. Needs a display, for example:
//
//   cmake --build build --target nurv-worker-automation test-worker test_ollama
//   xvfb-run -a -s "-screen 0 1280x1600x24" dbus-run-session -- node scripts/window-screenshots.mjs
//
// It uses the runtime's port 11434, so nothing else may be listening there.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const build = resolve(root, process.env.NURV_BUILD_DIR ?? "build");
const docs = join(root, "docs");
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(what, probe, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// A neutral folder for the test runtime, so the Setup screen shows a plain path.
const folder = mkdtempSync(join(tmpdir(), "nurv-screenshots-"));
const runtimeBin = join(folder, "ollama", "bin");
mkdirSync(runtimeBin, { recursive: true });
copyFileSync(join(build, "tests/fixtures/test_runtime/bin/ollama"), join(runtimeBin, "ollama"));
chmodSync(join(runtimeBin, "ollama"), 0o755);
const env = {
  ...process.env,
  TARNEK_SIDECAR_BIN: join(build, "tests/fixtures/test_worker/test-worker"),
  XDG_DATA_HOME: join(folder, "data"),
  XDG_CONFIG_HOME: join(folder, "config"),
  XDG_CACHE_HOME: join(folder, "cache"),
  NO_AT_BRIDGE: "1",
  PATH: `${runtimeBin}:${process.env.PATH}`,
};

const runtime = spawn(join(runtimeBin, "ollama"), ["serve"], {
  env: { ...env, NURV_TEST_RUNTIME_MODELS: "qrb5" },
  stdio: "ignore",
});
const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
const base = `http://127.0.0.1:${port}`;

try {
  await waitFor(
    "the test runtime",
    async () => (await fetch("http://127.0.0.1:11434/api/version")).ok,
  );
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
  const created = await (
    await fetch(`${base}/session`, {
      method: "POST",
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary: join(build, "src/nurv-worker-automation"),
              args: [],
            },
          },
        },
      }),
    })
  ).json();
  const session = `${base}/session/${created.value.sessionId}`;
  // Runs a script body in the page and answers its value (an error's text when it throws).
  const run = async (body) => {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((async () => { ${body} })()).then(done, (error) => done(String(error)));`;
    const answer = await (
      await fetch(`${session}/execute/async`, {
        method: "POST",
        body: JSON.stringify({ script, args: [] }),
      })
    ).json();
    return answer.value;
  };
  // Waits until a script body answers true.
  const waitUntil = (what, body) => waitFor(what, async () => (await run(body)) === true);
  const shoot = async (name) => {
    // The window repaints a moment after the page changes.
    await sleep(2500);
    const png = await (await fetch(`${session}/screenshot`)).json();
    writeFileSync(join(docs, `${name}.png`), Buffer.from(png.value, "base64"));
    console.log(`docs/${name}.png`);
  };

  // Tall enough for the whole Limits form.
  await fetch(`${session}/window/rect`, {
    method: "POST",
    body: JSON.stringify({ width: 960, height: 1320 }),
  });
  await waitUntil("the booted page", `return !document.getElementById("app-state-chip").hidden;`);
  await waitUntil(
    "a ready setup",
    `return document.getElementById("setup-state").textContent === "Ready for work";`,
  );
  // The page's own fonts, not a fallback.
  await waitUntil(
    "the fonts",
    `await document.fonts.ready; return document.fonts.check("16px 'Inter Variable'");`,
  );
  await shoot("screen-setup");
  await waitUntil("the notice to hide", `return document.getElementById("notice").hidden;`);

  await run(`document.getElementById("tab-enroll").click();`);
  await shoot("screen-enroll");

  await run(`document.getElementById("tab-limits").click();
    document.getElementById("policy-active-enabled").click();
    for (const day of [1, 2, 3, 4, 5]) {
      document.querySelector('.policy-day[value="' + day + '"]').checked = true;
    }`);
  await shoot("screen-limits");

  await run(`document.getElementById("tab-status").click();
    document.getElementById("status-start").click();`);
  await waitUntil(
    "a running worker",
    `return document.getElementById("status-state").textContent === "Ready for work";`,
  );
  await waitUntil("the notice to hide", `return document.getElementById("notice").hidden;`);
  await shoot("screen-status");
  await fetch(session, { method: "DELETE" });
} finally {
  driver.kill();
  runtime.kill();
  rmSync(folder, { recursive: true, force: true });
}
