import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountCreditsScreen } from "../../page/src/screens/credits";
import type { WorkerStore } from "../../page/src/store";
import { IDLE_STATUS, deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import { loadPageDocument } from "./helpers/page-document";
import { createTestStore } from "./helpers/store";

let bridge: FakeBridge;
let store: WorkerStore;

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const text = (id: string) => el(id).textContent;
const reads = () => bridge.names().filter((name) => name === "readRecoveryCode").length;

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

const WALLET = {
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
      jobId: "job-1",
      modelKey: "qrb5:latest",
      createdAt: "2025-01-05T00:00:00Z",
    },
  ],
};

function setClipboard(clipboard: unknown): void {
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
}

beforeEach(() => {
  vi.useFakeTimers();
  loadPageDocument();
  bridge = installFakeBridge();
  ({ store } = createTestStore());
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__NURV__;
  setClipboard(undefined);
});

describe("the wallet", () => {
  it("shows the balance and the newest events, and dashes once the worker pauses", async () => {
    mountCreditsScreen(store);
    expect(text("credits-balance")).toBe("—");
    expect(text("credits-empty")).toBe("Start the worker to sync your balance.");
    expect(el("credits-list").hidden).toBe(true);

    bridge.on("sidecarStatus", { ...IDLE_STATUS, wallet: WALLET });
    await store.refreshStatus();
    expect([text("credits-balance"), text("credits-today"), text("credits-lifetime")]).toEqual([
      "12,345",
      "40",
      "20,000",
    ]);
    const items = Array.from(el("credits-list").querySelectorAll("li.credits-event"));
    expect(
      items.map((item) => Array.from(item.children, (span) => [span.className, span.textContent])),
    ).toEqual([
      [
        ["credits-event-label", "Job reward · qrb5:latest"],
        ["credits-event-date", "Jan 5, 2025"],
        ["credits-event-amount", "+35"],
      ],
      [
        ["credits-event-label", "Availability bonus"],
        ["credits-event-date", "Jan 4, 2025"],
        ["credits-event-amount", "+5"],
      ],
    ]);
    expect(el("credits-list").hidden).toBe(false);
    expect(el("credits-empty").hidden).toBe(true);
    expect(document.body.textContent).not.toContain("job-1");

    bridge.on("sidecarStatus", { ...IDLE_STATUS, state: "PAUSED" });
    await store.refreshStatus();
    expect([text("credits-balance"), text("credits-today"), text("credits-lifetime")]).toEqual([
      "—",
      "—",
      "—",
    ]);
    expect(el("credits-list").children).toHaveLength(0);
    expect(el("credits-list").hidden).toBe(true);
    expect(text("credits-empty")).toBe("Start the worker to sync your balance.");
    expect(el("credits-empty").hidden).toBe(false);
  });

  it("shows the status error only while there is one", async () => {
    mountCreditsScreen(store);
    expect(el("credits-error").hidden).toBe(true);
    bridge.fail("sidecarStatus", { code: "X", message: "pipe closed" });
    await store.refreshStatus();
    expect(el("credits-error").hidden).toBe(false);
    expect(text("credits-error")).toBe("Could not read the worker status: pipe closed");
    bridge.on("sidecarStatus", IDLE_STATUS);
    await store.refreshStatus();
    expect(el("credits-error").hidden).toBe(true);
  });
});

describe("the recovery code", () => {
  it("reads every 10 seconds until a code appears, then never again", async () => {
    bridge.on("readRecoveryCode", null);
    mountCreditsScreen(store);
    expect(text("credits-recovery-code")).toBe("Not available yet");
    await settle();
    expect(reads()).toBe(1);
    expect(text("credits-recovery-code")).toBe("Available after this computer enrolls.");
    expect(el("credits-recovery-copy").hidden).toBe(true);

    await vi.advanceTimersByTimeAsync(9_999);
    expect(reads()).toBe(1);
    bridge.on("readRecoveryCode", "");
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toBe(2);
    expect(text("credits-recovery-code")).toBe("Available after this computer enrolls.");

    bridge.on("readRecoveryCode", "word-word-word-word");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads()).toBe(3);
    expect(text("credits-recovery-code")).toBe("word-word-word-word");
    expect(el("credits-recovery-copy").hidden).toBe(false);
    expect(text("credits-recovery-status")).toBe(
      "Anyone with this code can restore this wallet. Keep it private.",
    );

    // The file disappearing later changes nothing: the code is never read again.
    bridge.on("readRecoveryCode", null);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads()).toBe(3);
    expect(text("credits-recovery-code")).toBe("word-word-word-word");
  });

  it("skips a tick while a read is still in flight", async () => {
    const answer = deferred<unknown>();
    bridge.on("readRecoveryCode", () => answer.promise);
    mountCreditsScreen(store);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reads()).toBe(1);
    answer.resolve(null);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads()).toBe(2);
  });

  it("shows a failed read and tries again on the next tick", async () => {
    bridge.fail("readRecoveryCode", {
      code: "RECOVERY_CODE_READ",
      message: "cannot read x: denied",
    });
    mountCreditsScreen(store);
    await settle();
    expect(text("credits-recovery-status")).toBe(
      "The recovery code could not be read: cannot read x: denied",
    );
    expect(text("credits-recovery-code")).toBe("Not available yet");
    bridge.on("readRecoveryCode", "abc");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(text("credits-recovery-code")).toBe("abc");
  });

  it.each([
    ["copied", { writeText: () => Promise.resolve() }, "Recovery code copied."],
    [
      "refused",
      { writeText: () => Promise.reject(new Error("denied")) },
      "Copying failed. Select the code and copy it manually.",
    ],
    [
      "unavailable",
      undefined,
      "Copying is unavailable here. Select the code and copy it manually.",
    ],
  ])("Copy: %s", async (_name, clipboard, outcome) => {
    const writeText = clipboard ? vi.fn(clipboard.writeText) : undefined;
    setClipboard(writeText ? { writeText } : undefined);
    bridge.on("readRecoveryCode", "secret-code");
    mountCreditsScreen(store);
    await settle();
    el("credits-recovery-copy").click();
    await settle();
    expect(text("credits-recovery-status")).toBe(outcome);
    if (writeText) expect(writeText).toHaveBeenCalledWith("secret-code");
  });

  it("Copy does nothing while no code is known", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard({ writeText });
    bridge.on("readRecoveryCode", null);
    mountCreditsScreen(store);
    await settle();
    el("credits-recovery-copy").click();
    await settle();
    expect(writeText).not.toHaveBeenCalled();
    expect(text("credits-recovery-status")).toBe("");
  });
});
