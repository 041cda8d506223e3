import { describe, expect, it } from "vitest";
import { formatSize, setupView } from "../../page/src/screens/setup-rules";
import type { SetupStatus } from "../../page/src/types";

const required: SetupStatus = {
  running: false,
  phase: "required",
  message: "Ollama is not installed.",
  downloadedBytes: null,
  totalBytes: null,
  error: null,
  ollamaInstalled: false,
  ollamaRunning: false,
  modelInstalled: false,
  ready: false,
  ollamaPath: null,
};

describe("formatSize", () => {
  it.each([
    [Number.NaN, "0 MB"],
    [0, "0 MB"],
    [-1, "0 MB"],
    [null, "0 MB"],
    [1, "0 MB"],
    [536_870_912, "512 MB"],
    [1_073_741_823, "1024 MB"],
    [1_073_741_824, "1.00 GB"],
    [1_857_663_944, "1.73 GB"],
  ])("%s bytes show as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("setup view", () => {
  it.each([
    ["required", {}, "DOWN", "Setup required"],
    ["running", { running: true, phase: "downloading" }, "EXECUTING", "Setting up…"],
    ["failed by phase", { phase: "error" }, "ERROR", "Setup failed"],
    ["failed by error", { error: "boom" }, "ERROR", "Setup failed"],
    ["failed while running", { running: true, error: "boom" }, "ERROR", "Setup failed"],
    ["ready", { ready: true, phase: "ready" }, "IDLE", "Ready for work"],
    ["ready with a stale error", { ready: true, error: "old" }, "IDLE", "Ready for work"],
    ["ready but still running", { ready: true, running: true }, "EXECUTING", "Setting up…"],
  ] as const)("%s", (_name, change, dataState, text) => {
    const view = setupView({ ...required, ...change });
    expect([view.dataState, view.stateText]).toEqual([dataState, text]);
  });

  it("keeps a stale error visible beside ready", () => {
    const view = setupView({ ...required, ready: true, error: "old failure" });
    expect(view.done).toBe(true);
    expect(view.error).toBe("old failure");
  });

  it.each([
    [
      { ollamaInstalled: true, ollamaRunning: true, modelInstalled: true },
      "Installed and running",
      "Downloaded",
    ],
    [{ ollamaInstalled: true, ollamaRunning: true }, "Installed and running", "Not downloaded"],
    [{ ollamaInstalled: true }, "Installed, not running", "Waiting for Ollama"],
    [{ ollamaRunning: true }, "Not installed", "Not downloaded"],
    [{}, "Not installed", "Waiting for Ollama"],
  ])("facts for %j", (change, engine, model) => {
    const view = setupView({ ...required, ...change });
    expect([view.engine, view.model]).toEqual([engine, model]);
  });

  it.each([
    ["no sizes, idle", {}, { kind: "hidden" }, ""],
    ["no sizes, running", { running: true }, { kind: "indeterminate" }, "Starting…"],
    [
      "total 0, running",
      { running: true, totalBytes: 0, downloadedBytes: 0 },
      { kind: "indeterminate" },
      "Starting…",
    ],
    [
      "downloading",
      {
        running: true,
        totalBytes: 1_073_741_824,
        downloadedBytes: 536_870_912,
      },
      { kind: "bar", max: 1_073_741_824, value: 536_870_912 },
      "512 MB of 1.00 GB",
    ],
    [
      "sizes kept after running",
      { totalBytes: 2_147_483_648, downloadedBytes: 2_147_483_648 },
      { kind: "bar", max: 2_147_483_648, value: 2_147_483_648 },
      "2.00 GB of 2.00 GB",
    ],
    [
      "more than the total",
      {
        running: true,
        totalBytes: 536_870_912,
        downloadedBytes: 1_073_741_824,
      },
      { kind: "bar", max: 536_870_912, value: 536_870_912 },
      "1.00 GB of 512 MB",
    ],
    [
      "total without a count",
      { running: true, totalBytes: 536_870_912, downloadedBytes: null },
      { kind: "bar", max: 536_870_912, value: 0 },
      "0 MB of 512 MB",
    ],
  ] as const)("progress: %s", (_name, change, progress, text) => {
    const view = setupView({ ...required, ...change });
    expect(view.progress).toEqual(progress);
    expect(view.progressText).toBe(text);
  });

  it.each([
    ["required", {}, [false, true, false, true]],
    ["running", { running: true }, [true, false, true, true]],
    ["done", { ready: true }, [true, true, false, false]],
  ] as const)("buttons when %s", (_name, change, expected) => {
    const view = setupView({ ...required, ...change });
    expect([
      view.startHidden,
      view.cancelHidden,
      view.refreshDisabled,
      view.continueHidden,
    ]).toEqual(expected);
  });
});
