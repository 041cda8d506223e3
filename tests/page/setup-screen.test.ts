import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountSetupScreen } from "../../page/src/screens/setup";
import type { SetupStatus } from "../../page/src/types";
import { deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import {
  byId,
  createStore,
  loadPageMarkup,
  settle,
  visibleButtons,
  type Notice,
} from "./helpers/screen-page";

const required: SetupStatus = {
  running: false,
  phase: "required",
  message: "Ollama is not installed yet.",
  downloadedBytes: null,
  totalBytes: null,
  error: null,
  ollamaInstalled: false,
  ollamaRunning: false,
  modelInstalled: false,
  ready: false,
  ollamaPath: null,
};
const running: SetupStatus = {
  ...required,
  running: true,
  phase: "checking",
  message: "Checking",
};
const ready: SetupStatus = {
  ...required,
  phase: "ready",
  message: "Ready.",
  ollamaInstalled: true,
  ollamaRunning: true,
  modelInstalled: true,
  ready: true,
  ollamaPath: "/usr/local/bin/ollama",
};
const DONE_NOTICE: Notice = [
  "success",
  "Setup complete. Continue to enrollment to join the NURV network.",
];

let bridge: FakeBridge;
let notices: Notice[];

async function mount(first: SetupStatus | (() => unknown)): Promise<void> {
  bridge.on("checkWorkerSetup", first);
  const screen = createStore(null);
  notices = screen.notices;
  mountSetupScreen(screen.store);
  await settle();
}

const text = (id: string) => byId(id).textContent;
const buttons = () => visibleButtons(byId("panel-setup").querySelector(".actions")!);
const progress = () => byId<HTMLProgressElement>("setup-progress");
const statusFetches = () => bridge.names().filter((name) => name === "workerSetupStatus").length;

beforeEach(() => {
  vi.useFakeTimers();
  loadPageMarkup();
  bridge = installFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("Setup screen rendering", () => {
  it("shows Checking… until the first check answers, and keeps it when the check fails", async () => {
    await mount(() => Promise.reject({ code: "X", message: "no bridge" }));
    expect(text("setup-state")).toBe("Checking…");
    expect(text("setup-engine")).toBe("Checking…");
    expect(text("setup-error")).toBe("Could not check this computer: no bridge");
    expect(byId("setup-error").hidden).toBe(false);
    expect(byId<HTMLButtonElement>("setup-refresh").disabled).toBe(false);
  });

  it("renders a computer that needs setup", async () => {
    await mount(required);
    expect(text("setup-state")).toBe("Setup required");
    expect(byId("setup-state").dataset.state).toBe("DOWN");
    expect(text("setup-message")).toBe("Ollama is not installed yet.");
    expect([text("setup-engine"), text("setup-model")]).toEqual([
      "Not installed",
      "Waiting for Ollama",
    ]);
    expect(byId("setup-path").hidden).toBe(true);
    expect(progress().hidden).toBe(true);
    expect(buttons()).toEqual(["Set up automatically", "Check again"]);
  });

  it("shows Ready for work with a stale error still on the error line", async () => {
    await mount({ ...ready, error: "download failed earlier" });
    expect(text("setup-state")).toBe("Ready for work");
    expect(byId("setup-state").dataset.state).toBe("IDLE");
    expect(byId("setup-error").hidden).toBe(false);
    expect(text("setup-error")).toBe("download failed earlier");
    expect(text("setup-path")).toBe("/usr/local/bin/ollama");
    expect(byId("setup-path").hidden).toBe(false);
    expect(buttons()).toEqual(["Check again", "Continue to enrollment"]);
    expect(notices).toEqual([DONE_NOTICE]);
  });

  it("shows Setup failed for the error phase without an error text", async () => {
    await mount({ ...required, phase: "error" });
    expect(text("setup-state")).toBe("Setup failed");
    expect(byId("setup-error").hidden).toBe(true);
  });

  it.each([
    ["without totalBytes while running", { ...running }, "indeterminate", "Starting…"],
    [
      "with totalBytes 0 while running",
      { ...running, totalBytes: 0 },
      "indeterminate",
      "Starting…",
    ],
    [
      "with totalBytes",
      {
        ...running,
        phase: "downloading",
        totalBytes: 1_857_663_944,
        downloadedBytes: 536_870_912,
      },
      "536870912/1857663944",
      "512 MB of 1.73 GB",
    ],
    [
      "with totalBytes after setup stopped",
      {
        ...required,
        phase: "error",
        totalBytes: 1_073_741_824,
        downloadedBytes: 1_073_741_824,
      },
      "1073741824/1073741824",
      "1.00 GB of 1.00 GB",
    ],
    [
      "with more bytes than the total",
      { ...running, totalBytes: 536_870_912, downloadedBytes: 1_073_741_824 },
      "536870912/536870912",
      "1.00 GB of 512 MB",
    ],
    ["without totalBytes when idle", { ...required }, "hidden", ""],
  ])("progress %s", async (_name, record, bar, barText) => {
    await mount(record);
    const element = progress();
    const shown = element.hidden
      ? "hidden"
      : element.hasAttribute("value")
        ? `${element.value}/${element.max}`
        : "indeterminate";
    expect(shown).toBe(bar);
    expect(text("setup-progress-text")).toBe(barText);
  });

  it("offers Cancel and disables Check again while setup runs", async () => {
    await mount(running);
    expect(buttons()).toEqual(["Cancel setup", "Check again"]);
    // The check itself enables the button when it ends; the next progress render disables it.
    expect(byId<HTMLButtonElement>("setup-refresh").disabled).toBe(false);
    bridge.on("workerSetupStatus", running);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(byId<HTMLButtonElement>("setup-refresh").disabled).toBe(true);
    expect(text("setup-state")).toBe("Setting up…");
  });
});

describe("Setup progress polling", () => {
  it("fetches every second while running and stops with the first record that is not", async () => {
    await mount(running);
    bridge.on("workerSetupStatus", { ...running, phase: "downloading" });
    await vi.advanceTimersByTimeAsync(999);
    expect(statusFetches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusFetches()).toBe(1);
    bridge.on("workerSetupStatus", ready);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(statusFetches()).toBe(2);
    expect(text("setup-state")).toBe("Ready for work");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(statusFetches()).toBe(2);
    expect(notices).toEqual([DONE_NOTICE]);
  });

  it("keeps at most one pending fetch when a check answers while polling", async () => {
    await mount(running);
    bridge.on("workerSetupStatus", running);
    await vi.advanceTimersByTimeAsync(500);
    byId("setup-refresh").click();
    await settle();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(statusFetches()).toBe(1);
  });

  it("stops polling after a failed fetch and says so", async () => {
    await mount(running);
    bridge.fail("workerSetupStatus", "Setup status is unavailable.");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(text("setup-error")).toBe("Could not read setup progress: Setup status is unavailable.");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(statusFetches()).toBe(1);
  });

  it("shows the done notice once per transition into ready", async () => {
    await mount(ready);
    byId("setup-refresh").click();
    await settle();
    expect(notices).toEqual([DONE_NOTICE]);
    bridge.on("checkWorkerSetup", {
      ...required,
      phase: "error",
      error: "gone",
    });
    byId("setup-refresh").click();
    await settle();
    bridge.on("checkWorkerSetup", ready);
    byId("setup-refresh").click();
    await settle();
    expect(notices).toEqual([DONE_NOTICE, DONE_NOTICE]);
  });
});

describe("Setup buttons", () => {
  it("starts setup and fetches progress at once", async () => {
    await mount({ ...required, error: "old" });
    bridge.on("workerSetupStatus", running);
    const pending = deferred<null>();
    bridge.on("startWorkerSetup", () => pending.promise);
    byId("setup-start").click();
    expect(byId<HTMLButtonElement>("setup-start").disabled).toBe(true);
    expect(byId("setup-error").hidden).toBe(true);
    pending.resolve(null);
    await settle();
    expect(bridge.names().slice(-2)).toEqual(["startWorkerSetup", "workerSetupStatus"]);
    expect(text("setup-progress-text")).toBe("Starting…");
    expect(byId<HTMLButtonElement>("setup-start").disabled).toBe(false);
  });

  it("shows a refused start alone and fetches nothing", async () => {
    await mount(required);
    bridge.fail("startWorkerSetup", {
      code: "SETUP_START",
      message: "Setup is already running.",
    });
    byId("setup-start").click();
    await settle();
    expect(text("setup-error")).toBe("Setup is already running.");
    expect(byId("setup-error").hidden).toBe(false);
    expect(statusFetches()).toBe(0);
    expect(byId<HTMLButtonElement>("setup-start").disabled).toBe(false);
  });

  it("cancels without a refresh of its own and shows a failed cancel", async () => {
    await mount(running);
    bridge.fail("cancelWorkerSetup", "cannot cancel");
    byId("setup-cancel").click();
    await settle();
    expect(bridge.names()).toEqual(["checkWorkerSetup", "cancelWorkerSetup"]);
    expect(text("setup-error")).toBe("cannot cancel");
  });

  it("continues to the Enroll tab", async () => {
    await mount(ready);
    const clicks = vi.fn();
    byId("tab-enroll").addEventListener("click", clicks);
    byId("setup-continue").click();
    expect(clicks).toHaveBeenCalledTimes(1);
  });
});
