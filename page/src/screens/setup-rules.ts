// What the Setup screen shows for one setup record.

import type { SetupStatus } from "../types";

const MIB = 1_048_576;

/** A byte count as "512 MB" or "1.73 GB"; "0 MB" for nothing or nonsense. */
export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  const mib = bytes / MIB;
  if (mib >= 1024) return `${(mib / 1024).toFixed(2)} GB`;
  return `${Math.round(mib)} MB`;
}

export type SetupProgress =
  { kind: "hidden" } | { kind: "indeterminate" } | { kind: "bar"; max: number; value: number };

export interface SetupView {
  done: boolean;
  dataState: string;
  stateText: string;
  message: string;
  error: string | null;
  engine: string;
  model: string;
  path: string | null;
  progress: SetupProgress;
  progressText: string;
  startHidden: boolean;
  cancelHidden: boolean;
  refreshDisabled: boolean;
  continueHidden: boolean;
}

export const SETUP_DONE_NOTICE = "Setup complete. Continue to enrollment to join the NURV network.";

function stateLine(done: boolean, failed: boolean, running: boolean): [string, string] {
  if (done) return ["IDLE", "Ready for work"];
  if (failed) return ["ERROR", "Setup failed"];
  if (running) return ["EXECUTING", "Setting up…"];
  return ["DOWN", "Setup required"];
}

function engineText(record: SetupStatus): string {
  if (record.ollamaInstalled && record.ollamaRunning) return "Installed and running";
  if (record.ollamaInstalled) return "Installed, not running";
  return "Not installed";
}

function modelText(record: SetupStatus): string {
  if (record.modelInstalled) return "Downloaded";
  if (record.ollamaRunning) return "Not downloaded";
  return "Waiting for Ollama";
}

function progressOf(record: SetupStatus): [SetupProgress, string] {
  const total = record.totalBytes ?? 0;
  const downloaded = record.downloadedBytes ?? 0;
  if (total > 0) {
    return [
      { kind: "bar", max: total, value: Math.min(downloaded, total) },
      `${formatSize(downloaded)} of ${formatSize(total)}`,
    ];
  }
  if (record.running) return [{ kind: "indeterminate" }, "Starting…"];
  return [{ kind: "hidden" }, ""];
}

export function setupView(record: SetupStatus): SetupView {
  const running = record.running === true;
  const failed = record.phase === "error" || record.error != null;
  const done = record.ready === true && !running;
  const [dataState, stateText] = stateLine(done, failed, running);
  const [progress, progressText] = progressOf(record);
  return {
    done,
    dataState,
    stateText,
    message: record.message ?? "",
    error: record.error ?? null,
    engine: engineText(record),
    model: modelText(record),
    path: record.ollamaPath ?? null,
    progress,
    progressText,
    startHidden: running || done,
    cancelHidden: !running,
    refreshDisabled: running,
    continueHidden: !done,
  };
}
