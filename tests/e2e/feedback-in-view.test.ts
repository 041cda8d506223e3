// A form's error or result line that appears below the fold of the window is scrolled into
// view, while the field the user was in keeps the focus. The built page against a fake bridge,
// in a window of the program's default size.
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { builtPageInChromium } from "./helpers/built-page";
import { installFakeBridge } from "./helpers/fake-bridge";

const WINDOW = { width: 960, height: 680 };

const ANSWERS = {
  dataDir: "/home/ada/.local/share/NURV",
  dataDirStatus: { path: "/home/ada/.local/share/NURV", legacyFallback: false, warning: null },
  loadPolicy: { enabled: true, backend: "ollama", ollamaModel: "qrb5" },
  sidecarStatus: { state: "DOWN", jobsCompleted: 0, tokensProduced: 0, uptimeMs: 0, restarts: 0 },
  coreStatus: null,
  checkWorkerSetup: {
    running: false,
    phase: "ready",
    message: "",
    error: null,
    ollamaInstalled: true,
    ollamaRunning: true,
    modelInstalled: true,
    ready: true,
    ollamaPath: null,
  },
  readRecoveryCode: null,
  savePolicy: null,
  spawnSidecar: "sidecar-1",
};

const built = builtPageInChromium();

let page: Page;

afterEach(async () => {
  await page?.context().close();
});

async function openPage(answers: Record<string, unknown> = ANSWERS): Promise<void> {
  const context = await built.browser.newContext({ viewport: WINDOW });
  page = await context.newPage();
  await installFakeBridge(page, { answers });
  await page.goto(`${built.server.origin}/index.html`);
  await page.locator("#app-state-chip").waitFor({ state: "visible" });
}

/** Whether the element's box lies wholly inside the window (to the pixel). */
function whollyInView(selector: string): Promise<boolean> {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector)!.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && Math.floor(box.bottom) <= window.innerHeight;
  }, selector);
}

const focusedId = () => page.evaluate(() => document.activeElement?.id ?? "");

describe("feedback below the fold", () => {
  it.each([
    {
      name: "the Enroll address check",
      tab: "#tab-enroll",
      fill: { "#enroll-token": "enr_abc", "#control-plane-url": "cp.example.org" },
      field: "#control-plane-url",
      button: "#enroll-submit",
      line: "#enroll-result",
      text: "Enter the full address of your NURV server, for example",
    },
    {
      name: "a Limits rule",
      tab: "#tab-limits",
      fill: { "#policy-vram": "-256" },
      field: "#policy-vram",
      button: "#policy-save",
      line: "#policy-error",
      text: "The VRAM budget must be a whole number of MiB (0 or more).",
    },
    {
      name: "the Limits save note",
      tab: "#tab-limits",
      fill: { "#policy-ollama-model": "qrb5" },
      field: "#policy-ollama-model",
      button: "#policy-save",
      line: "#policy-save-note",
      text: "Saved. The worker now follows these limits.",
    },
  ])(
    "shows $name and leaves the focus in the field",
    async ({ tab, fill, field, button, line, text }) => {
      await openPage();
      await page.click(tab);
      for (const [selector, value] of Object.entries(fill)) await page.fill(selector, value);
      // The form's button, and so the line next to it, starts below the fold; Enter in the field
      // submits the form.
      expect(await whollyInView(button)).toBe(false);
      await page.focus(field);
      await page.keyboard.press("Enter");
      await page.waitForFunction(
        ([line, text]) => document.querySelector(line)?.textContent?.startsWith(text) ?? false,
        [line, text] as const,
      );
      await expect.poll(() => whollyInView(line)).toBe(true);
      expect(await focusedId()).toBe(field.slice(1));
    },
  );

  it("shows why Enroll sent the user to Setup", async () => {
    await openPage({
      ...ANSWERS,
      checkWorkerSetup: { ...ANSWERS.checkWorkerSetup, ollamaRunning: false, ready: false },
    });
    await page.click("#tab-enroll");
    await page.fill("#enroll-token", "enr_abc");
    await page.click("#enroll-submit");
    await page.locator("#panel-setup").waitFor({ state: "visible" });
    await page.waitForFunction(() =>
      document.querySelector("#notice")?.textContent?.startsWith("Finish the Setup tab first"),
    );
    expect(await whollyInView("#notice")).toBe(true);
  });
});
