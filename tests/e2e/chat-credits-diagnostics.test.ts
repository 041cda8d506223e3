// The Chat, credits and Diagnostics screens of the built page in Chromium, against a fake bridge:
// layout rules that jsdom cannot check, and the real download of a diagnostics file.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { BrowserContextOptions, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { builtPageInChromium } from "./helpers/built-page";
import { installFakeBridge } from "./helpers/fake-bridge";
import { OUTPUT_DIR } from "./helpers/paths";

const HEX64 = "0123456789abcdef".repeat(4);
const DATA_DIR = "C:\\Users\\ada\\AppData\\Roaming\\NURV";

const ANSWERS = {
  dataDir: DATA_DIR,
  dataDirStatus: { path: DATA_DIR, legacyFallback: false, warning: null },
  loadPolicy: { enabled: true, backend: "ollama", ollamaModel: "qrb5" },
  sidecarStatus: {
    state: "IDLE",
    jobsCompleted: 3,
    tokensProduced: 1200,
    uptimeMs: 65_000,
    restarts: 0,
    wallet: {
      currency: "NURV",
      spendable: false,
      beta: true,
      balanceUnits: 12_345,
      todayEarnedUnits: 40,
      lifetimeEarnedUnits: 20_000,
      recent: [
        { id: "a", kind: "uptime_bonus", amountUnits: 5, createdAt: "2025-01-04T00:00:00Z" },
        {
          id: "b",
          kind: "job_reward",
          amountUnits: 35,
          modelKey: "qrb5:latest",
          createdAt: "2025-01-05T00:00:00Z",
        },
      ],
    },
  },
  coreStatus: {
    id: "sidecar-1",
    state: "RUNNING",
    restarts: 0,
    attempts: 1,
    pid: 4242,
    lastError: null,
    logPath: `${DATA_DIR}\\logs\\sidecar-1.log`,
  },
  readRecoveryCode: "amber-falcon-river-stone",
  readLogTail: `worker started\nAuthorization: Bearer ${HEX64}\n`,
  workerChat: {
    output: "Four. Two plus two is four, in every base above four.",
    remaining: 7,
    limit: 10,
  },
};

const built = builtPageInChromium();

async function openTab(options: BrowserContextOptions, tab: string): Promise<Page> {
  const context = await built.browser.newContext({ colorScheme: "dark", ...options });
  const page = await context.newPage();
  await installFakeBridge(page, { answers: ANSWERS });
  await page.goto(`${built.server.origin}/index.html`);
  await page.locator("#app-state-chip").waitFor({ state: "visible" });
  await expect
    .poll(() => page.locator("#app-state-chip").textContent(), { timeout: 30_000 })
    .toBe("Ready for work");
  await page.click(`#tab-${tab}`);
  return page;
}

async function chatOnce(page: Page): Promise<void> {
  await page.fill("#chat-input", "What is 2+2?");
  await page.press("#chat-input", "Enter");
  await page.locator(".chat-message--assistant").waitFor({ timeout: 30_000 });
}

describe("the Chat screen", () => {
  it("shows the user's message on the right and the reply on the left", async () => {
    const page = await openTab({ viewport: { width: 960, height: 900 } }, "chat");
    await chatOnce(page);
    expect(await page.locator("#chat-remaining").textContent()).toBe(
      "7 of 10 free chats left today",
    );
    const look = await page.evaluate(() => {
      const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      const log = box("#chat-log");
      const user = box(".chat-message--user .chat-bubble");
      const reply = box(".chat-message--assistant .chat-bubble");
      return {
        userOnRight: Math.abs(log.right - user.right) < 30 && user.left > log.left + 100,
        replyOnLeft: Math.abs(reply.left - log.left) < 30,
        logHigh: log.height >= 260 && log.height <= window.innerHeight * 0.44 + 1,
        label: getComputedStyle(document.querySelector(".chat-message__label")!).textTransform,
        animation: getComputedStyle(document.querySelector(".chat-message")!).animationName,
      };
    });
    expect(look).toEqual({
      userOnRight: true,
      replyOnLeft: true,
      logHigh: true,
      label: "uppercase",
      animation: "chat-message-in",
    });
    await page.screenshot({ path: join(OUTPUT_DIR, "chat.png"), fullPage: true });
    await page.context().close();
  });

  it("stacks the composer in a narrow window and drops animations for reduced motion", async () => {
    const page = await openTab(
      { viewport: { width: 420, height: 800 }, reducedMotion: "reduce" },
      "chat",
    );
    await chatOnce(page);
    const layout = await page.evaluate(() => {
      const input = document.querySelector("#chat-input")!.getBoundingClientRect();
      const send = document.querySelector("#chat-send")!.getBoundingClientRect();
      return {
        sendBelowField: send.top >= input.bottom,
        animation: getComputedStyle(document.querySelector(".chat-message")!).animationName,
        pageOverflow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    expect(layout).toEqual({ sendBelowField: true, animation: "none", pageOverflow: false });
    await page.screenshot({ path: join(OUTPUT_DIR, "chat-narrow.png"), fullPage: true });
    await page.context().close();
  });
});

describe("the credits screen", () => {
  it("shows the wallet and the recovery code, which selects as a whole", async () => {
    const page = await openTab({ viewport: { width: 960, height: 1000 } }, "credits");
    await expect
      .poll(() => page.locator("#credits-recovery-code").textContent(), { timeout: 30_000 })
      .toBe("amber-falcon-river-stone");
    expect(await page.locator("#credits-balance").textContent()).toBe("12,345");
    expect(await page.locator(".credits-event-label").allTextContents()).toEqual([
      "Job reward · qrb5:latest",
      "Availability bonus",
    ]);
    await page.click("#credits-recovery-code");
    expect(await page.evaluate(() => String(window.getSelection()))).toBe(
      "amber-falcon-river-stone",
    );
    await page.screenshot({ path: join(OUTPUT_DIR, "credits.png"), fullPage: true });
    await page.context().close();
  });
});

describe("the Diagnostics screen", () => {
  it("downloads the redacted bundle that it shows", async () => {
    const page = await openTab(
      { viewport: { width: 960, height: 1000 }, acceptDownloads: true },
      "diagnostics",
    );
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 30_000 }),
      page.click("#diagnostics-build"),
    ]);
    expect(download.suggestedFilename()).toMatch(
      /^nurv-worker-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/,
    );
    const saved = await readFile((await download.path())!, "utf8");
    expect(saved).toBe(await page.inputValue("#diagnostics-preview"));
    const bundle = JSON.parse(saved);
    expect(bundle.logTail).toBe("worker started\nAuthorization: Bearer [redacted]\n");
    expect(bundle.profile.supervisor).toEqual({
      id: "sidecar-1",
      state: "RUNNING",
      restarts: 0,
      attempts: 1,
      pid: 4242,
    });
    expect(saved).not.toContain(HEX64);
    await page.screenshot({ path: join(OUTPUT_DIR, "diagnostics.png"), fullPage: true });
    await page.context().close();
  });
});
