// The Chat, credits and Diagnostics screens in chromium against the real command bridge
// (bridge-server) and the test worker: a chat exchange and the daily limit, a wallet in the
// status, the recovery code the worker writes, and a diagnostics file made from the real launch
// log.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, type App } from "./helpers/app";
import { launchChromium } from "./helpers/browser";
import { OUTPUT_DIR } from "./helpers/paths";
import { missingPrograms, programs } from "./helpers/programs";

// Outside CI a missing native build skips these tests; in CI it fails them. They need no runtime.
const missing = process.env.CI
  ? []
  : missingPrograms().filter((path) => !path.startsWith(programs.testRuntimeBin));

const WAIT = { timeout: 60_000 };
// Credentials the test worker prints on its standard output, which goes into the launch log.
const PRINTED_TOKEN = "0123456789abcdef".repeat(4);
const PRINTED_ENROLL_TOKEN = "enr_Zx81q7Pf2";
const PRINTED_RECOVERY_CODE = "rec_k3Jd93xQ";
const PRINTED_SECRETS = [
  `Authorization: Bearer ${PRINTED_TOKEN}`,
  `ENROLL_TOKEN=${PRINTED_ENROLL_TOKEN}`,
  `enrolling with ${PRINTED_ENROLL_TOKEN}`,
  `restoring wallet ${PRINTED_RECOVERY_CODE}`,
  "RECOVERY_CODE=amber-falcon-river-stone",
  `SIDECAR_STATUS_TOKEN=${PRINTED_TOKEN}`,
  '{"recovery_code":"amber-falcon-river-stone"}',
  '$env:RECOVERY_CODE = "amber falcon river stone"',
  `{"msg":"bad token:\\n${PRINTED_ENROLL_TOKEN}"}`,
  String.raw`{"msg":"{\u0022recovery_code\u0022:\u0022amber-falcon-river-stone\u0022}"}`,
  `Config { status_token: Some("${PRINTED_TOKEN}") }`,
  '{"refresh_token"=>"amber falcon river stone"}',
];
const PRINTED_KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
// A key whose end marker never came, then the lines that follow a crash; then a whole key, and a
// key whose lines carry a logger's tag, cut by a crash.
const AFTER_CRASH = [
  "(worker crashed)",
  "worker ready; backend ollama model qrb5:latest",
  "connect to 127.0.0.1:11434 failed: connection refused",
];
const PRINTED_KEY = [
  "-----BEGIN PRIVATE KEY-----",
  PRINTED_KEY_LINE,
  ...AFTER_CRASH,
  "-----BEGIN PRIVATE KEY-----",
  PRINTED_KEY_LINE,
  "-----END PRIVATE KEY-----",
  "[worker] -----BEGIN PRIVATE KEY-----",
  `[worker] ${PRINTED_KEY_LINE}`,
  "[worker] (worker crashed)",
];
const WALLET_STATUS = {
  state: "IDLE",
  jobId: null,
  model: "qrb5",
  jobsCompleted: 2,
  tokensProduced: 512,
  uptimeMs: 5_000,
  wallet: {
    currency: "NURV",
    spendable: false,
    beta: true,
    balanceUnits: 1_250,
    todayEarnedUnits: 40,
    lifetimeEarnedUnits: 12_345,
    recent: [
      { id: "w1", kind: "uptime_bonus", amountUnits: 5, createdAt: "2025-01-04T10:00:00Z" },
      {
        id: "w2",
        kind: "job_reward",
        amountUnits: 35,
        jobId: "job-7",
        modelKey: "qrb5:latest",
        createdAt: "2025-01-05T10:00:00Z",
      },
    ],
  },
};
const LIMIT_REPLY = `HTTP 429\n${JSON.stringify({
  error: { code: "WORKER_CHAT_LIMIT_REACHED", message: "daily limit reached" },
})}`;

async function expectText(page: Page, selector: string, text: string): Promise<void> {
  await page.waitForFunction(
    ([selector, text]) => document.querySelector(selector)?.textContent === text,
    [selector, text] as const,
    WAIT,
  );
}

describe.skipIf(missing.length > 0)(
  "Chat, credits and Diagnostics against the command bridge",
  { timeout: 150_000 },
  () => {
    let files: string;
    let chatFile: string;
    let browser: Browser;
    let app: App;
    let page: Page;

    beforeAll(async () => {
      files = mkdtempSync(join(tmpdir(), "nurv-e2e-files-"));
      chatFile = join(files, "chat-reply");
      browser = await launchChromium();
      app = await startApp(browser, {
        env: {
          TEST_WORKER_STATUS_BODY: JSON.stringify(WALLET_STATUS),
          // Chats echo until this file exists; then it is the reply.
          TEST_WORKER_CHAT_FILE: chatFile,
          TEST_WORKER_RECOVERY_CODE_AFTER_MS: "3000",
          TEST_WORKER_RECOVERY_CODE: "amber-falcon-river-stone",
          TEST_WORKER_STDOUT_TEXT: `worker ready\n${[...PRINTED_SECRETS, ...PRINTED_KEY].join("\n")}\n`,
        },
      });
      page = app.page;
      // Start the worker from the Status screen, as a user would.
      await page.click("#tab-status");
      await page.click("#status-start");
      await expectText(page, "#app-state-chip", "Ready for work");
    });

    afterAll(async () => {
      await app?.stop();
      await browser?.close();
      if (files) rmSync(files, { recursive: true, force: true });
    });

    async function send(text: string): Promise<void> {
      await page.fill("#chat-input", text);
      await page.press("#chat-input", "Enter");
      await page.waitForFunction(
        () => document.getElementById("chat-form")?.getAttribute("aria-busy") === "false",
        undefined,
        WAIT,
      );
    }

    it("carries a chat exchange, then shows the daily limit with 0 left", async () => {
      await page.click("#tab-chat");
      await send("hello network");
      expect(await page.locator(".chat-bubble").allTextContents()).toEqual([
        "hello network",
        "echo: hello network",
      ]);
      expect(await page.textContent("#chat-remaining")).toBe("9 of 10 free chats left today");

      writeFileSync(chatFile, LIMIT_REPLY);
      await send("one more");
      expect(await page.textContent("#chat-status")).toBe(
        "Daily free chat limit reached. It resets at 00:00 UTC.",
      );
      expect(await page.textContent("#chat-remaining")).toBe("0 of 10 free chats left today");
      expect(await page.locator(".chat-bubble").allTextContents()).toHaveLength(2);
      expect(await page.inputValue("#chat-input")).toBe("one more");
      await page.screenshot({ path: join(OUTPUT_DIR, "bridge-chat.png"), fullPage: true });
    });

    it("shows the wallet of the status and the recovery code once the worker writes it", async () => {
      await page.click("#tab-credits");
      await expectText(page, "#credits-balance", "1,250");
      expect(await page.textContent("#credits-today")).toBe("40");
      expect(await page.textContent("#credits-lifetime")).toBe("12,345");
      expect(await page.locator(".credits-event-label").allTextContents()).toEqual([
        "Job reward · qrb5:latest",
        "Availability bonus",
      ]);
      // Read at once, then every 10 seconds; the worker writes the file after 3 seconds.
      await expectText(page, "#credits-recovery-code", "amber-falcon-river-stone");
      expect(await page.isVisible("#credits-recovery-copy")).toBe(true);
      await page.screenshot({ path: join(OUTPUT_DIR, "bridge-credits.png"), fullPage: true });
    });

    it("writes a diagnostics file from the real launch log, with the printed secrets redacted", async () => {
      await page.click("#tab-diagnostics");
      const [download] = await Promise.all([
        page.waitForEvent("download", WAIT),
        page.click("#diagnostics-build"),
      ]);
      const saved = await readFile((await download.path())!, "utf8");
      const bundle = JSON.parse(saved);
      expect(bundle.profile.supervisor).toMatchObject({
        id: expect.stringMatching(/^sidecar-\d+$/),
        state: "RUNNING",
      });
      expect(bundle.profile.status).toMatchObject({ state: "IDLE", model: "qrb5" });
      expect(bundle.logTail).toContain("worker ready");
      expect(bundle.logTail).toContain(
        [
          "Authorization: Bearer [redacted]",
          "ENROLL_TOKEN=[redacted]",
          "enrolling with [redacted]",
          "restoring wallet [redacted]",
          "RECOVERY_CODE=[redacted]",
          "SIDECAR_STATUS_TOKEN=[redacted]",
          '{"recovery_code":[redacted]}',
          "$env:RECOVERY_CODE = [redacted]",
          '{"msg":"bad token:\\n[redacted]"}',
          String.raw`{"msg":"{\u0022recovery_code\u0022:[redacted]}"}`,
          "Config { status_token: [redacted] }",
          '{"refresh_token"=>[redacted]}',
          "[redacted private key]",
          ...AFTER_CRASH,
          "[redacted private key]",
          "[worker] [redacted private key]",
          "[worker] (worker crashed)",
        ].join("\n"),
      );
      expect(bundle.logTail).toMatch(/TARNEK_STATUS_PORT=\d+/);
      for (const secret of [
        PRINTED_TOKEN,
        PRINTED_ENROLL_TOKEN,
        PRINTED_RECOVERY_CODE,
        PRINTED_KEY_LINE,
        "amber-falcon-river-stone",
        "amber falcon river stone",
      ]) {
        expect(saved).not.toContain(secret);
      }
      expect(saved).toBe(await page.inputValue("#diagnostics-preview"));
      await page.screenshot({ path: join(OUTPUT_DIR, "bridge-diagnostics.png"), fullPage: true });
    });
  },
);
