import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_POLICY } from "../../page/src/policy";
import { mountStatusScreen } from "../../page/src/screens/status";
import type { Policy, StatusView } from "../../page/src/types";
import { deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import {
  byId,
  createStore,
  loadPageMarkup,
  settle,
  visibleButtons,
  type ScreenStore,
} from "./helpers/screen-page";

const enabledPolicy: Policy = { ...DEFAULT_POLICY, enabled: true };
const disabledPolicy: Policy = { ...DEFAULT_POLICY, enabled: false };

function status(state: string, extra: Partial<StatusView> = {}): StatusView {
  return {
    state,
    jobsCompleted: 0,
    tokensProduced: 0,
    uptimeMs: 0,
    restarts: 0,
    ...extra,
  };
}

let bridge: FakeBridge;

function mount(policy: Policy | null): ScreenStore {
  const screen = createStore(policy);
  mountStatusScreen(screen.store);
  return screen;
}

const text = (id: string) => byId(id).textContent;
const buttons = () => visibleButtons(byId("panel-status").querySelector(".actions")!);

beforeEach(() => {
  loadPageMarkup();
  bridge = installFakeBridge();
});

describe("Status screen before any status", () => {
  it.each([
    ["no saved policy", null, "The worker is not running.", ["Start contributing", "Revoke"]],
    [
      "contribution on",
      enabledPolicy,
      "The worker is not running.",
      ["Start contributing", "Revoke"],
    ],
    ["contribution off", disabledPolicy, "Contribution is turned off in Limits.", ["Revoke"]],
  ])("with %s", (_name, policy, hint, shown) => {
    mount(policy);
    expect(text("status-state")).toBe("Stopped");
    expect(byId("status-state").dataset.state).toBe("DOWN");
    expect(text("status-hint")).toMatch(new RegExp(`^${hint}`));
    expect(["status-job", "status-model", "status-uptime"].map(text)).toEqual(["—", "—", "—"]);
    expect(["status-restarts", "status-jobs", "status-tokens"].map(text)).toEqual(["0", "0", "0"]);
    expect(byId("status-error").hidden).toBe(true);
    expect(buttons()).toEqual(shown);
    expect(byId<HTMLButtonElement>("status-start").disabled).toBe(policy?.enabled === false);
  });
});

describe("Status screen rendering", () => {
  it.each([
    ["DOWN", "Stopped", ["Start contributing", "Revoke"]],
    ["STARTING", "Starting…", ["Pause", "Stop", "Revoke"]],
    ["IDLE", "Ready for work", ["Pause", "Stop", "Revoke"]],
    ["RESERVED", "Assigned", ["Pause", "Stop", "Revoke"]],
    ["LOADING", "Loading model", ["Pause", "Stop", "Revoke"]],
    ["EXECUTING", "Working", ["Pause", "Stop", "Revoke"]],
    ["PAUSED", "Paused", ["Resume", "Stop", "Revoke"]],
    ["ERROR", "Error", ["Start contributing", "Stop", "Revoke"]],
    ["RUNNING", "RUNNING", ["Stop", "Revoke"]],
  ])("%s shows %s", async (state, label, shown) => {
    const { store } = mount(enabledPolicy);
    bridge.on("sidecarStatus", status(state));
    await store.refreshStatus();
    expect(text("status-state")).toBe(label);
    expect(byId("status-state").dataset.state).toBe(state);
    expect(buttons()).toEqual(shown);
    if (state === "RUNNING") expect(text("status-hint")).toBe("");
  });

  it("shows the ERROR hint and no start while contribution is off", async () => {
    const { store } = mount(disabledPolicy);
    bridge.on("sidecarStatus", status("ERROR"));
    await store.refreshStatus();
    expect(text("status-hint")).toMatch(/^The worker stopped after repeated failures/);
    expect(buttons()).toEqual(["Stop", "Revoke"]);
  });

  it("writes the worker's values with grouping and the uptime text", async () => {
    const { store } = mount(enabledPolicy);
    bridge.on(
      "sidecarStatus",
      status("EXECUTING", {
        jobId: "job-42",
        model: "qrb5",
        uptimeMs: 3_600_000,
        restarts: 1234,
        jobsCompleted: 1_234_567,
        tokensProduced: 98_765,
      }),
    );
    await store.refreshStatus();
    expect(["status-job", "status-model", "status-uptime", "status-restarts"].map(text)).toEqual([
      "job-42",
      "qrb5",
      "1 h",
      "1234",
    ]);
    expect([text("status-jobs"), text("status-tokens")]).toEqual(["1,234,567", "98,765"]);
  });

  it.each([
    ["no error anywhere", null, undefined, null, null],
    ["the supervisor's error", null, undefined, "exit code 3", "exit code 3"],
    ["the worker's error first", null, "port lost", "exit code 3", "port lost"],
    ["an empty text counts", null, "", "exit code 3", ""],
  ])("error line: %s", async (_name, _refresh, lastError, controlError, shown) => {
    const { store } = mount(enabledPolicy);
    bridge.on("sidecarStatus", status("STARTING", lastError === undefined ? {} : { lastError }));
    bridge.on("coreStatus", {
      id: "sidecar-1",
      state: "RUNNING",
      restarts: 0,
      attempts: 1,
      pid: 7,
      lastError: controlError,
      logPath: null,
    });
    await store.refreshStatus();
    expect(byId("status-error").hidden).toBe(shown === null);
    expect(text("status-error")).toBe(shown ?? "");
  });

  it("puts a failed refresh ahead of lastError and keeps the last good values", async () => {
    const { store } = mount(enabledPolicy);
    bridge.on("sidecarStatus", status("IDLE", { jobId: "job-1", lastError: "old" }));
    await store.refreshStatus();
    bridge.fail("sidecarStatus", { code: "X", message: "bridge down" });
    await store.refreshStatus();
    expect(text("status-error")).toBe("Could not read the worker status: bridge down");
    expect(text("status-job")).toBe("job-1");
    expect(text("status-state")).toBe("Ready for work");
  });
});

describe("Status screen actions", () => {
  it("starts with the environment built from the default policy when none is saved", async () => {
    const { notices } = mount(null);
    byId("status-start").click();
    await settle();
    const spawn = bridge.calls.find((call) => call.cmd === "spawnSidecar");
    expect(spawn?.args.env).toMatchObject({
      BACKEND: "ollama",
      OLLAMA_MODEL: "qrb5",
    });
    expect(notices).toEqual([["success", "The worker is starting."]]);
  });

  it("adds nothing to a start refused by the gate", async () => {
    const { notices } = mount(enabledPolicy);
    bridge.fail("spawnSidecar", { code: "NOT_IDLE", message: "not idle" });
    byId("status-start").click();
    await settle();
    expect(notices).toEqual([
      [
        "warning",
        "The worker was not started because this computer has not been idle for the time set in Limits.",
      ],
    ]);
  });

  it.each([
    ["status-start", "spawnSidecar", "DOWN"],
    ["status-pause", "pauseSidecar", "IDLE"],
    ["status-resume", "resumeSidecar", "PAUSED"],
    ["status-stop", "killSidecar", "IDLE"],
  ])("%s disables only itself while %s runs", async (id, cmd, state) => {
    const { store } = mount(enabledPolicy);
    bridge.on("sidecarStatus", status(state));
    await store.refreshStatus();
    const pending = deferred<null>();
    bridge.on(cmd, () => pending.promise);
    byId(id).click();
    await settle();
    expect(byId<HTMLButtonElement>(id).disabled).toBe(true);
    expect(byId<HTMLButtonElement>("status-revoke").disabled).toBe(false);
    await store.refreshStatus(); // a timer refresh in between keeps it disabled
    expect(byId<HTMLButtonElement>(id).disabled).toBe(true);
    pending.resolve(null);
    await settle();
    expect(byId<HTMLButtonElement>(id).disabled).toBe(false);
    expect(bridge.names().filter((name) => name === cmd)).toHaveLength(1);
  });

  it("reports a failed action and refreshes", async () => {
    const { store, notices } = mount(enabledPolicy);
    bridge.on("sidecarStatus", status("IDLE"));
    await store.refreshStatus();
    bridge.fail("pauseSidecar", {
      code: "SIDECAR_NOT_FOUND",
      message: "No worker is running.",
    });
    const before = bridge.names().length;
    byId("status-pause").click();
    await settle();
    expect(notices).toEqual([["error", "Could not update the worker: No worker is running."]]);
    expect(bridge.names().slice(before)).toEqual(["pauseSidecar", "sidecarStatus", "coreStatus"]);
    expect(byId<HTMLButtonElement>("status-pause").disabled).toBe(false);
  });
});

describe("revoke dialog", () => {
  it("opens modally with the focus on Keep contributing, and Keep revokes nothing", async () => {
    mount(enabledPolicy);
    byId("status-revoke").click();
    const dialog = byId<HTMLDialogElement>("revoke-dialog");
    expect(dialog.open).toBe(true);
    expect(document.activeElement?.id).toBe("revoke-cancel");
    byId("revoke-cancel").click();
    await settle();
    expect(dialog.open).toBe(false);
    expect(bridge.names()).not.toContain("revokeWorker");
  });

  it("closes before revoking and reports success through the store", async () => {
    const { notices } = mount(enabledPolicy);
    const pending = deferred<null>();
    bridge.on("revokeWorker", () => pending.promise);
    byId("status-revoke").click();
    byId("revoke-confirm").click();
    expect(byId<HTMLDialogElement>("revoke-dialog").open).toBe(false);
    await settle();
    expect(byId<HTMLButtonElement>("status-revoke").disabled).toBe(true);
    pending.resolve(null);
    await settle();
    expect(byId<HTMLButtonElement>("status-revoke").disabled).toBe(false);
    expect(notices).toEqual([
      [
        "success",
        "Revoked. This computer was removed from the NURV network. Downloaded models are still on this PC.",
      ],
    ]);
  });

  it("reports a revocation without a running worker as an error", async () => {
    const { notices } = mount(enabledPolicy);
    bridge.fail("revokeWorker", {
      code: "REVOKE_NO_SESSION",
      message: "The worker is not running, so it cannot be revoked.",
    });
    byId("status-revoke").click();
    byId("revoke-confirm").click();
    await settle();
    expect(byId<HTMLDialogElement>("revoke-dialog").open).toBe(false);
    expect(notices).toEqual([
      ["error", "Could not update the worker: The worker is not running, so it cannot be revoked."],
    ]);
  });
});
