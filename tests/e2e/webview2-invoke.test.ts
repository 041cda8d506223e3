// The invoke entry point that the Windows program adds to its web view's documents, run in
// Chromium as WebView2 runs it: the script comes from the program's own source (printed by the
// test tool webview2-invoke-script of the native build), and a stand-in `window.chrome.webview`
// records what the page posts and delivers the answers.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from "vitest";
import { launchChromium } from "./helpers/browser";
import { buildDir } from "./helpers/programs";

const SCRIPT_TOOL = join(buildDir, "tests/fixtures/webview2_invoke_script/webview2-invoke-script");
const PAGE = "https://nurv.localhost/index.html";

// WebView2's chrome.webview as far as the script uses it. `__posted` holds the posted messages
// (as the host receives them, in JSON); `__deliver` sends a web message to the document.
const WEBVIEW_STAND_IN = `(() => {
  const listeners = [];
  window.__posted = [];
  window.chrome = {
    webview: {
      postMessage: (message) => window.__posted.push(JSON.parse(JSON.stringify(message))),
      addEventListener: (type, listener) => {
        if (type === "message") listeners.push(listener);
      },
    },
  };
  window.__deliver = (data) => listeners.forEach((listener) => listener({ data }));
})();`;

const FRAMED_PAGE = `<!doctype html><title>page</title>
<iframe src="https://nurv.localhost/frame.html"></iframe>`;

interface Posted {
  id: number;
  doc: string;
  cmd: string;
  args: string;
}

declare global {
  interface Window {
    __posted: Posted[];
    __deliver: (data: unknown) => void;
    __settled: Record<number, unknown>;
    __calls: Record<number, Promise<unknown>>;
  }
}

let browser: Browser;
let script: string;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  if (!existsSync(SCRIPT_TOOL)) {
    throw new Error(`${SCRIPT_TOOL} is missing: build the native test programs first`);
  }
  script = execFileSync(SCRIPT_TOOL, { encoding: "utf8" });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  await context.addInitScript(WEBVIEW_STAND_IN);
  await context.addInitScript(script);
  // Every address is answered here; nothing goes to the network.
  await context.route("**/*", (route) =>
    route.fulfill({
      contentType: "text/html",
      body: route.request().url().endsWith("/frame.html")
        ? "<!doctype html><title>frame</title>"
        : FRAMED_PAGE,
    }),
  );
  page = await context.newPage();
});

afterEach(async () => {
  await context?.close();
});

/**
 * Starts call `key` in the page; its outcome lands in `__settled[key]`. `args` may be left out,
 * as a script that calls the entry point by hand may do.
 */
function call(key: number, cmd: string, args: Record<string, unknown> | undefined): Promise<void> {
  return page.evaluate(
    ([key, cmd, args]) => {
      window.__settled ??= {};
      window.__NURV__!.invoke(cmd, args as Record<string, unknown>).then(
        (value) => (window.__settled[key] = { ok: value }),
        (error: unknown) => (window.__settled[key] = { err: error }),
      );
    },
    [key, cmd, args] as const,
  );
}

/** Delivers web messages, then lets the page's promise reactions run. */
async function deliver(...messages: unknown[]): Promise<Record<number, unknown>> {
  return page.evaluate(async (messages) => {
    for (const message of messages) window.__deliver(message);
    await new Promise((done) => setTimeout(done, 0));
    return { ...(window.__settled ?? {}) };
  }, messages);
}

const posted = () => page.evaluate(() => window.__posted);

describe("the Windows program's invoke entry point", () => {
  it("is frozen and cannot be replaced", async () => {
    await page.goto(PAGE);
    const checks = await page.evaluate(() => {
      const entry = window.__NURV__;
      const descriptor = Object.getOwnPropertyDescriptor(window, "__NURV__");
      // Each attempt fails, silently or (in strict code) with an error.
      const attempts = [
        () =>
          ((window as { __NURV__?: unknown }).__NURV__ = {
            invoke: () => "replaced",
          }),
        () => delete (window as { __NURV__?: unknown }).__NURV__,
        () => ((entry as { invoke: unknown }).invoke = () => "replaced"),
      ];
      for (const attempt of attempts) {
        try {
          attempt();
        } catch {
          // refused
        }
      }
      return {
        invoke: typeof entry?.invoke,
        frozen: Object.isFrozen(entry),
        writable: descriptor?.writable,
        configurable: descriptor?.configurable,
        same: window.__NURV__ === entry,
        invokeKept: String(window.__NURV__?.invoke).includes("replaced") === false,
      };
    });
    expect(checks).toEqual({
      invoke: "function",
      frozen: true,
      writable: false,
      configurable: false,
      same: true,
      invokeKept: true,
    });
  });

  it("settles each call by its id and its document's token only", async () => {
    await page.goto(PAGE);
    await call(1, "dataDir", undefined);
    await call(2, "sidecarStatus", { handle: null });
    const [first, second] = await posted();
    expect(first).toEqual({
      id: 1,
      doc: first!.doc,
      cmd: "dataDir",
      args: "{}",
    });
    expect(second).toEqual({
      id: 2,
      doc: first!.doc,
      cmd: "sidecarStatus",
      args: '{"handle":null}',
    });
    expect(first!.doc).toMatch(/^[0-9a-f]{32}$/);
    const doc = first!.doc;

    // Another document's answer, one without a token, and one for no pending call: ignored.
    expect(
      await deliver(
        { id: 1, doc: "0".repeat(32), ok: true, value: "not ours" },
        { id: 1, ok: true, value: "no token" },
        { id: 9, doc, ok: true, value: "no such call" },
        "not an answer",
      ),
    ).toEqual({});
    // Answered out of order, each settles its own call, once.
    expect(
      await deliver(
        { id: 2, doc, ok: false, value: { code: "X", message: "refused" } },
        { id: 1, doc, ok: true, value: "C:\\data" },
        { id: 1, doc, ok: true, value: "again" },
      ),
    ).toEqual({
      1: { ok: "C:\\data" },
      2: { err: { code: "X", message: "refused" } },
    });
  });

  it("gives every document a token of its own, so an old answer cannot settle a new call", async () => {
    await page.goto(PAGE);
    await call(1, "workerChat", { messages: [] });
    const [old] = await posted();

    await page.reload();
    await call(1, "dataDir", {});
    const [fresh] = await posted();
    expect(fresh!.id).toBe(1);
    expect(fresh!.doc).not.toBe(old!.doc);

    expect(await deliver({ id: 1, doc: old!.doc, ok: true, value: "old answer" })).toEqual({});
    expect(await deliver({ id: 1, doc: fresh!.doc, ok: true, value: "C:\\data" })).toEqual({
      1: { ok: "C:\\data" },
    });
  });

  it("is only in our own top-level documents", async () => {
    await page.goto(PAGE);
    const frame = page.frames().find((f) => f.url() === "https://nurv.localhost/frame.html");
    expect(frame).toBeDefined();
    expect(await page.evaluate(() => typeof window.__NURV__)).toBe("object");
    expect(await frame!.evaluate(() => typeof window.__NURV__)).toBe("undefined");

    for (const address of ["https://example.localhost/index.html", "http://nurv.localhost/"]) {
      await page.goto(address);
      expect(await page.evaluate(() => typeof window.__NURV__), address).toBe("undefined");
    }
  });
});
