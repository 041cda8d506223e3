// One method per native command. Screens never pass handle or graceMs, so every worker command
// addresses the current worker with the native default grace period.
import { invokeCommand } from "./bridge";
import { textEntriesOnly } from "./env";
import type {
  ControlStatus,
  DataDirStatus,
  Policy,
  SetupStatus,
  StatusView,
  WorkerChatMessage,
  WorkerChatResult,
} from "./types";

export const commands = {
  dataDir: () => invokeCommand<string>("dataDir"),
  dataDirStatus: () => invokeCommand<DataDirStatus>("dataDirStatus"),
  readRecoveryCode: () => invokeCommand<string | null>("readRecoveryCode"),
  loadPolicy: () => invokeCommand<unknown>("loadPolicy"),
  savePolicy: (policy: Policy) => invokeCommand<unknown>("savePolicy", { policy }),
  spawnSidecar: (env: Record<string, unknown>) =>
    invokeCommand<unknown>("spawnSidecar", { env: textEntriesOnly(env) }),
  killSidecar: (handle?: string, graceMs?: number) =>
    invokeCommand<unknown>("killSidecar", { handle, graceMs }),
  sidecarStatus: (handle?: string) => invokeCommand<StatusView>("sidecarStatus", { handle }),
  pauseSidecar: (handle?: string, graceMs?: number) =>
    invokeCommand<unknown>("pauseSidecar", { handle, graceMs }),
  resumeSidecar: (handle?: string) => invokeCommand<unknown>("resumeSidecar", { handle }),
  revokeWorker: (handle?: string, graceMs?: number) =>
    invokeCommand<unknown>("revokeWorker", { handle, graceMs }),
  workerChat: (messages: WorkerChatMessage[]) =>
    invokeCommand<WorkerChatResult>("workerChat", { messages }),
  coreStatus: (handle?: string) => invokeCommand<ControlStatus | null>("coreStatus", { handle }),
  checkWorkerSetup: () => invokeCommand<SetupStatus>("checkWorkerSetup"),
  startWorkerSetup: () => invokeCommand<unknown>("startWorkerSetup"),
  workerSetupStatus: () => invokeCommand<SetupStatus>("workerSetupStatus"),
  cancelWorkerSetup: () => invokeCommand<unknown>("cancelWorkerSetup"),
  readLogTail: (path: string, maxBytes?: number) =>
    invokeCommand<string>("readLogTail", { path, maxBytes }),
};

export type Commands = typeof commands;
