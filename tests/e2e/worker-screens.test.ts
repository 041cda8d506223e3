// The main roads through the Setup, Enroll, Limits and Status screens, in chromium against the
// real command bridge (bridge-server), the test worker and the test runtime.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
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

async function visibleStatusButtons(page: Page): Promise<string[]> {
  return page.$$eval("#panel-status .actions button", (buttons) =>
    buttons.filter((button) => !(button as HTMLElement).hidden).map((b) => b.textContent ?? ""),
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

  it("enrols with a token that only the first launch sees", async () => {
    const page = await open({
      runtimeModels: ["qrb5"],
      // The worker ends after a while, so the supervisor launches it again.
      env: { TEST_WORKER_CRASH_AFTER_MS: "1500" },
    });
    await page.click("#tab-enroll");
    await page.fill("#enroll-token", "  enr_e2e_token  ");
    await page.fill("#control-plane-url", "http://127.0.0.1:9/ ");
    await page.click("#enroll-submit");
    await page.waitForFunction(
      () =>
        document
          .querySelector("#enroll-result")
          ?.textContent?.startsWith("The worker is starting."),
      undefined,
      WAIT,
    );
    expect(await page.inputValue("#enroll-token")).toBe("");
    await expect.poll(() => app!.launches().length, WAIT).toBeGreaterThanOrEqual(2);
    const [first, second] = app!.launches();
    expect(first?.ENROLL_TOKEN).toBe("enr_e2e_token");
    expect(first?.CONTROL_PLANE_URL).toBe("http://127.0.0.1:9");
    expect(second).not.toHaveProperty("ENROLL_TOKEN");
    expect(second?.CONTROL_PLANE_URL).toBe("http://127.0.0.1:9");
    const policy = JSON.parse(readFileSync(join(app!.dataDir, "policy.json"), "utf8"));
    expect(policy.enabled).toBe(true);
    // Limits now shows the policy the enrolment saved, so saving it keeps the worker running.
    await page.click("#tab-limits");
    expect(await page.isChecked("#policy-enabled")).toBe(true);
    expect(await page.isHidden("#policy-first-run")).toBe(true);
  });

  it("follows Start, Pause, Resume and Stop on the Status screen", async () => {
    const page = await open();
    await page.click("#tab-status");
    await expectText(page, "#status-state", "Stopped");
    expect(await visibleStatusButtons(page)).toEqual(["Start contributing", "Revoke"]);
    await page.click("#status-start");
    await expectText(page, "#status-state", "Ready for work");
    expect(await visibleStatusButtons(page)).toEqual(["Pause", "Stop", "Revoke"]);
    await page.click("#status-pause");
    await expectText(page, "#status-state", "Paused");
    expect(await visibleStatusButtons(page)).toEqual(["Resume", "Stop", "Revoke"]);
    await page.click("#status-resume");
    await expectText(page, "#status-state", "Ready for work");
    await page.click("#status-stop");
    await expectText(page, "#status-state", "Stopped");
    expect(await visibleStatusButtons(page)).toEqual(["Start contributing", "Revoke"]);
    expect(app!.launches()).toHaveLength(2);
  });

  it("revokes the worker and deletes its credential files", async () => {
    const page = await open({
      dataFiles: {
        "device-key.json": '{"key":"test"}',
        "refresh-token": "refresh",
      },
    });
    await page.click("#tab-status");
    await page.click("#status-start");
    await expectText(page, "#status-state", "Ready for work");
    await page.click("#status-revoke");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("revoke-cancel");
    await page.keyboard.press("Escape");
    await page.waitForFunction(
      () => !(document.querySelector("#revoke-dialog") as HTMLDialogElement).open,
      undefined,
      WAIT,
    );
    expect(existsSync(join(app!.dataDir, "device-key.json"))).toBe(true);
    await page.click("#status-revoke");
    await page.click("#revoke-confirm");
    await page.waitForFunction(
      () => document.querySelector("#notice")?.textContent?.startsWith("Revoked."),
      undefined,
      WAIT,
    );
    expect(existsSync(join(app!.dataDir, "device-key.json"))).toBe(false);
    expect(existsSync(join(app!.dataDir, "refresh-token"))).toBe(false);
    await expectText(page, "#status-state", "Stopped");
  });

  it("saves limits and restarts the worker with the new environment", async () => {
    const page = await open();
    await page.click("#tab-limits");
    await page.check("#policy-enabled");
    await page.fill("#policy-vram", "2048");
    await page.fill("#policy-quota", "1.5");
    await page.click("#policy-save");
    await expectText(page, "#policy-save-note", "Saved. The worker now follows these limits.");
    await expect.poll(() => app!.launches().length, WAIT).toBe(1);
    expect(app!.launches()[0]).toMatchObject({
      WORKER_VRAM_MB: "2048",
      MODEL_CACHE_QUOTA_BYTES: "1610612736",
      BACKEND: "ollama",
      OLLAMA_MODEL: "qrb5",
    });

    await page.fill("#policy-vram", "4096");
    await page.selectOption("#policy-backend", "canned");
    await page.click("#policy-save");
    await expect.poll(() => app!.launches().length, WAIT).toBe(2);
    expect(app!.launches()[1]).toMatchObject({
      WORKER_VRAM_MB: "4096",
      BACKEND: "canned",
    });
    expect(app!.launches()[1]).not.toHaveProperty("WORKER_MODELS");
    const saved = JSON.parse(readFileSync(join(app!.dataDir, "policy.json"), "utf8"));
    expect(saved).toMatchObject({
      enabled: true,
      backend: "canned",
      vramBudgetMiB: 4096,
    });
  });
});
