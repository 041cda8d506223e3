// The main roads through the Setup, Enroll, Limits and Status screens, in chromium against the
// real command bridge (bridge-server), the test worker and the test runtime.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startApp, type App, type AppOptions } from "./helpers/app";
import { launchChromium } from "./helpers/browser";
import { missingPrograms } from "./helpers/programs";

// Outside CI a missing native build skips these tests; in CI it fails them.
const missing = process.env.CI ? [] : missingPrograms();
if (missing.length > 0) console.warn(`Browser tests skipped; missing: ${missing.join(", ")}`);

const WAIT = { timeout: 60_000 };

let browser: Browser;
let app: App | undefined;

async function open(options: AppOptions = {}): Promise<Page> {
  app = await startApp(browser, options);
  return app.page;
}

async function expectText(page: Page, selector: string, text: string): Promise<void> {
  await page.waitForFunction(
    ([selector, text]) => document.querySelector(selector)?.textContent === text,
    [selector, text] as const,
    WAIT,
  );
}

describe.skipIf(missing.length > 0)("worker screens in the browser", { timeout: 150_000 }, () => {
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  it("sets up the runtime and its model until Ready for work", async () => {
    const page = await open({ runtimeOnPath: true });
    await expectText(page, "#setup-state", "Setup required");
    await page.click("#setup-start");
    await expectText(page, "#setup-state", "Ready for work");
    await expectText(page, "#setup-model", "Downloaded");
    await expectText(
      page,
      "#notice",
      "Setup complete. Continue to enrollment to join the NURV network.",
    );
    expect(await page.isVisible("#setup-continue")).toBe(true);
    await page.click("#setup-continue");
    expect(await page.isVisible("#panel-enroll")).toBe(true);
  });
});
