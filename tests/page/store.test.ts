import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { DEFAULT_POLICY } from "../../page/src/policy";
import { WorkerStore, type StoreSnapshot } from "../../page/src/store";
import type { NotifyFn, Policy } from "../../page/src/types";
import { IDLE_STATUS, deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";

const CONTROL = {
  id: "sidecar-1",
  state: "RUNNING",
  restarts: 0,
  attempts: 1,
  pid: 42,
  lastError: null,
  logPath: "C:\\NURV\\logs\\sidecar-1.log",
};

let bridge: FakeBridge;
let notify: Mock<NotifyFn>;

function makeStore(initialPolicy: Policy | null = null): WorkerStore {
  return new WorkerStore({
    dataDir: "C:\\Users\\ada\\AppData\\Roaming\\NURV",
    initialPolicy,
    controlPlaneUrl: "https://cp.example//",
    notify,
  });
}

function recordSnapshots(store: WorkerStore): StoreSnapshot[] {
  const snapshots: StoreSnapshot[] = [];
  store.subscribe((snapshot) => snapshots.push(snapshot));
  snapshots.length = 0; // drop the immediate call
  return snapshots;
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("sidecarStatus", IDLE_STATUS);
  bridge.on("coreStatus", CONTROL);
  notify = vi.fn<NotifyFn>();
});

afterEach(() => {
  delete window.__NURV__;
});

describe("refreshStatus", () => {
  it("makes one pair of requests and one publish for two refreshes within one round trip", async () => {
    const status = deferred<unknown>();
    bridge.on("sidecarStatus", () => status.promise);
    const store = makeStore();
    const snapshots = recordSnapshots(store);

    const first = store.refreshStatus();
    const second = store.refreshStatus();
    await second; // the dropped refresh ends at once, before the running one publishes
    expect(snapshots).toHaveLength(0);

    status.resolve(IDLE_STATUS);
    await first;
    expect(bridge.names()).toEqual(["sidecarStatus", "coreStatus"]);
    expect(snapshots).toEqual([{ status: IDLE_STATUS, control: CONTROL, error: null }]);
  });

  it("keeps the last good status when sidecarStatus fails, and clears the error on success", async () => {
    const store = makeStore();
    await store.refreshStatus();
    const snapshots = recordSnapshots(store);

    bridge.fail("sidecarStatus", { code: "X", message: "pipe closed" });
    bridge.on("coreStatus", null);
    await store.refreshStatus();
    expect(snapshots.at(-1)).toEqual({
      status: IDLE_STATUS,
      control: CONTROL,
      error: "Could not read the worker status: pipe closed",
    });

    bridge.on("sidecarStatus", { ...IDLE_STATUS, state: "EXECUTING" });
    await store.refreshStatus();
    expect(snapshots.at(-1)).toEqual({
      status: { ...IDLE_STATUS, state: "EXECUTING" },
      control: null,
      error: null,
    });
  });

  it("counts a failed coreStatus as no control status", async () => {
    bridge.fail("coreStatus", "no such command");
    const store = makeStore();
    await store.refreshStatus();
    expect(store.snapshot()).toEqual({
      status: IDLE_STATUS,
      control: null,
      error: null,
    });
  });

  it("never fails, even when the bridge is missing", async () => {
    delete window.__NURV__;
    const store = makeStore();
    await expect(store.refreshStatus()).resolves.toBeUndefined();
    expect(store.snapshot().error).toMatch(/^Could not read the worker status: /);
  });
});

describe("startWithEnv", () => {
  it("builds the environment from DEFAULT_POLICY when none is saved, extras last", async () => {
    const store = makeStore();
    await expect(store.startWithEnv({ ENROLL_TOKEN: "tok", BACKEND: "canned" })).resolves.toBe(
      true,
    );
    const spawn = bridge.calls.find((call) => call.cmd === "spawnSidecar");
    expect(spawn?.args).toEqual({
      env: {
        CONTROL_PLANE_URL: "https://cp.example",
        BACKEND: "canned",
        DEVICE_KEY_PATH: "C:\\Users\\ada\\AppData\\Roaming\\NURV/device-key.json",
        WORKER_VRAM_MB: "0",
        MODEL_CACHE_QUOTA_BYTES: "0",
        OLLAMA_MODEL: "qrb5",
        WORKER_MODELS: "qrb5",
        OLLAMA_HOST: DEFAULT_POLICY.ollamaHost,
        ENROLL_TOKEN: "tok",
      },
    });
    expect(bridge.names()).toEqual(["spawnSidecar", "sidecarStatus", "coreStatus"]);
  });

  it("turns a gate refusal into a warning, refreshes and answers false", async () => {
    bridge.fail("spawnSidecar", {
      code: "OUTSIDE_ACTIVE_HOURS",
      message: "outside 22:00-06:00",
    });
    const store = makeStore();
    await expect(store.startWithEnv()).resolves.toBe(false);
    expect(notify).toHaveBeenCalledWith(
      "warning",
      "The worker was not started because the current time is outside your active hours. Start it when the window opens.",
    );
    expect(bridge.names()).toEqual(["spawnSidecar", "sidecarStatus", "coreStatus"]);
  });

  it("lets any other failure propagate without a notice", async () => {
    const failure = {
      code: "SIDECAR_NOT_FOUND",
      message: "bundled sidecar missing next to C:\\",
    };
    bridge.fail("spawnSidecar", failure);
    await expect(makeStore().startWithEnv()).rejects.toBe(failure);
    expect(notify).not.toHaveBeenCalled();
  });
});

describe("applyPolicy", () => {
  const enabled: Policy = { ...DEFAULT_POLICY, enabled: true };
  const disabled: Policy = { ...DEFAULT_POLICY, enabled: false };

  it.each([
    {
      outcome: "started",
      policy: enabled,
      setup: () => {},
      commands: ["savePolicy", "spawnSidecar", "sidecarStatus", "coreStatus"],
      notice: ["success", "Limits saved. The worker restarted with the new limits."],
    },
    {
      outcome: "not-started",
      policy: enabled,
      setup: () => bridge.fail("spawnSidecar", { code: "NOT_IDLE", message: "busy" }),
      commands: ["savePolicy", "spawnSidecar", "sidecarStatus", "coreStatus"],
      notice: [
        "warning",
        "The worker was not started because this computer has not been idle for the time set in Limits.",
      ],
    },
    {
      outcome: "stopped",
      policy: disabled,
      setup: () => {},
      commands: ["savePolicy", "killSidecar", "sidecarStatus", "coreStatus"],
      notice: ["info", "Contribution is off. Your limits were saved."],
    },
  ])("answers $outcome", async ({ outcome, policy, setup, commands, notice }) => {
    setup();
    const store = makeStore();
    await expect(store.applyPolicy(policy)).resolves.toBe(outcome);
    expect(bridge.names()).toEqual(commands);
    expect(bridge.calls[0]?.args).toEqual({ policy });
    expect(store.policy).toBe(policy);
    expect(notify.mock.calls).toEqual([notice]);
  });

  it("keeps the saved policy when the start then fails", async () => {
    bridge.fail("spawnSidecar", {
      code: "SPAWN_FAILED",
      message: "cannot start sidecar: denied",
    });
    const store = makeStore();
    await expect(store.applyPolicy(enabled)).rejects.toMatchObject({
      code: "SPAWN_FAILED",
    });
    expect(store.policy).toBe(enabled);
    expect(notify).not.toHaveBeenCalled();
  });

  it("changes nothing when saving fails", async () => {
    bridge.fail("savePolicy", { code: "POLICY_INVALID", message: "bad" });
    const store = makeStore(disabled);
    await expect(store.applyPolicy(enabled)).rejects.toMatchObject({
      code: "POLICY_INVALID",
    });
    expect(store.policy).toBe(disabled);
    expect(bridge.names()).toEqual(["savePolicy"]);
  });
});

describe("worker controls", () => {
  it("resume turns a gate refusal into a warning and returns normally", async () => {
    bridge.fail("resumeSidecar", { code: "POLICY_DISABLED", message: "off" });
    await expect(makeStore().resume()).resolves.toBeUndefined();
    expect(notify.mock.calls).toEqual([
      ["warning", "The worker was not started because contribution is turned off in Limits."],
    ]);
  });

  it("sends no handle or grace period", async () => {
    const store = makeStore();
    await store.pause();
    await store.stop();
    await store.revoke();
    for (const call of bridge.calls) expect(call.args).toEqual({});
  });
});

describe("control-plane address", () => {
  afterEach(() => localStorage.clear());

  it("is stored normalized; a failing write keeps it in memory", async () => {
    const store = makeStore();
    store.setControlPlaneUrl("  https://own.example/api/// ");
    expect(store.controlPlaneUrl).toBe("https://own.example/api");
    expect(localStorage.getItem("tarnek.worker.controlPlaneUrl")).toBe("https://own.example/api");

    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    store.setControlPlaneUrl("https://other.example");
    expect(store.controlPlaneUrl).toBe("https://other.example");
    setItem.mockRestore();
  });
});
