// Every status tick re-renders the subscribed screens. A render that re-writes a value the page
// already shows makes the web engine recompute style and layout and repaint for nothing, which
// is what an idle window costs, so a tick whose snapshot did not change must leave the document
// untouched, and a tick that did change one value must touch only the element showing it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boot } from "../../page/src/frame/boot";
import { DEFAULT_POLICY } from "../../page/src/policy";
import { mountChatScreen } from "../../page/src/screens/chat";
import { mountCreditsScreen } from "../../page/src/screens/credits";
import { mountEnrollScreen } from "../../page/src/screens/enroll";
import { mountStatusScreen } from "../../page/src/screens/status";
import type { WorkerStore } from "../../page/src/store";
import type { StatusView } from "../../page/src/types";
import { installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import { createStore, loadPageMarkup, settle } from "./helpers/screen-page";

const RUNNING: StatusView = {
  state: "EXECUTING",
  jobId: "job-7",
  model: "qrb5",
  jobsCompleted: 1_234,
  tokensProduced: 98_765,
  uptimeMs: 61_000,
  restarts: 1,
  wallet: {
    currency: "NURV",
    spendable: false,
    beta: true,
    balanceUnits: 12_345,
    todayEarnedUnits: 40,
    lifetimeEarnedUnits: 20_000,
    recent: [{ id: "a", kind: "uptime_bonus", amountUnits: 5, createdAt: "2025-01-04T00:00:00Z" }],
  },
};

const STOPPED: StatusView = {
  state: "DOWN",
  jobsCompleted: 0,
  tokensProduced: 0,
  uptimeMs: 0,
  restarts: 0,
  lastError: "worker exited with status 3",
};

type Answer = { ok: StatusView } | { fail: string };

// The worker's answers a tick can bring.
const SNAPSHOTS: [string, Answer][] = [
  ["a stopped worker with a last error", { ok: STOPPED }],
  ["a running worker with a wallet", { ok: RUNNING }],
  ["a failed status request", { fail: "connection refused" }],
];

// Each subscriber of the store, mounted alone on the page's markup; answers its store.
const SUBSCRIBERS: [string, () => Promise<WorkerStore>][] = [
  ["header chip", async () => (await boot({ screens: {} }))!],
  ["Status screen", async () => mounted(mountStatusScreen)],
  ["credits screen", async () => mounted(mountCreditsScreen)],
  ["Chat screen", async () => mounted(mountChatScreen)],
  ["Enroll screen", async () => mounted(mountEnrollScreen)],
];

function mounted(mount: (store: WorkerStore) => void): WorkerStore {
  const { store } = createStore({ ...DEFAULT_POLICY, enabled: true });
  mount(store);
  return store;
}

let bridge: FakeBridge;

function answerStatus(answer: Answer): void {
  if ("ok" in answer) bridge.on("sidecarStatus", answer.ok);
  else bridge.fail("sidecarStatus", answer.fail);
}

async function tick(store: WorkerStore): Promise<void> {
  await store.refreshStatus();
  await settle();
}

/** The ids of the elements that the mutations touched (the nearest element with an id). */
async function touchedBy(change: () => Promise<void>): Promise<string[]> {
  const records: MutationRecord[] = [];
  const observer = new MutationObserver((delivered) => records.push(...delivered));
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  await change();
  const touched = new Set<string>();
  records.push(...observer.takeRecords());
  observer.disconnect();
  for (const record of records) {
    const target = record.target instanceof Element ? record.target : record.target.parentElement;
    touched.add(target?.closest("[id]")?.id ?? "(no id)");
  }
  return [...touched].sort();
}

beforeEach(() => {
  // Boot starts the status timer and the credits screen its recovery-code timer.
  vi.useFakeTimers();
  loadPageMarkup();
  bridge = installFakeBridge();
  bridge.on("dataDir", "/home/ada/.local/share/NURV");
  bridge.on("dataDirStatus", {
    path: "/home/ada/.local/share/NURV",
    legacyFallback: false,
    warning: null,
  });
  bridge.on("loadPolicy", { ...DEFAULT_POLICY, enabled: true });
  bridge.on("coreStatus", null);
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__NURV__;
});

describe("a tick that brings the same snapshot again", () => {
  const cases = SUBSCRIBERS.flatMap(([subscriber, mount]) =>
    SNAPSHOTS.map(([snapshot, answer]) => [subscriber, snapshot, mount, answer] as const),
  );

  it.each(cases)("leaves the %s untouched for %s", async (_name, _snapshot, mount, answer) => {
    const store = await mount();
    answerStatus(answer);
    await tick(store);
    expect(await touchedBy(() => tick(store))).toEqual([]);
  });
});

describe("a tick that changes one value", () => {
  const [chip, status, credits, chat] = SUBSCRIBERS.map(([, mount]) => mount);
  const uptime = { uptimeMs: 125_000 };
  const idle = { state: "IDLE" };
  it.each([
    ["header chip", "the uptime advances", chip!, uptime, []],
    ["header chip", "the state changes", chip!, idle, ["app-state-chip"]],
    ["Status screen", "the uptime advances", status!, uptime, ["status-uptime"]],
    [
      "Status screen",
      "tokens are produced",
      status!,
      { tokensProduced: 99_000 },
      ["status-tokens"],
    ],
    ["Status screen", "the state changes", status!, idle, ["status-hint", "status-state"]],
    ["credits screen", "the uptime advances", credits!, uptime, []],
    [
      "credits screen",
      "credits are earned",
      credits!,
      { wallet: { ...RUNNING.wallet!, todayEarnedUnits: 45 } },
      ["credits-today"],
    ],
    ["Chat screen", "the uptime advances", chat!, uptime, []],
  ] as const)("the %s writes only what changed when %s", async (_n, _c, mount, change, touched) => {
    const store = await mount();
    answerStatus({ ok: RUNNING });
    await tick(store);
    answerStatus({ ok: { ...RUNNING, ...change } });
    expect(await touchedBy(() => tick(store))).toEqual(touched);
  });
});

describe("the recovery-code poll", () => {
  it("leaves the credits screen untouched while the code is still missing", async () => {
    mounted(mountCreditsScreen);
    bridge.on("readRecoveryCode", null);
    await settle();
    expect(
      await touchedBy(async () => {
        await vi.advanceTimersByTimeAsync(10_000);
        await settle();
      }),
    ).toEqual([]);
    expect(bridge.names().filter((name) => name === "readRecoveryCode")).toHaveLength(2);
  });
});
