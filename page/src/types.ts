// Records exchanged with the native side over the command bridge.

/** The daily window of a policy: "HH:MM" local times, optional days 1 (Monday) to 7 (Sunday). */
export interface ActiveHours {
  start: string;
  end: string;
  days?: number[];
}

/** The user's participation limits, as saved in policy.json. */
export interface Policy {
  enabled: boolean;
  backend: string;
  ollamaModel?: string;
  ollamaHost?: string;
  vramBudgetMiB: number;
  modelStorageQuotaBytes: number;
  idleOnlyMinutes: number;
  activeHours?: ActiveHours;
  autostart: boolean;
}

export interface WalletEvent {
  id: string;
  kind: string;
  amountUnits: number;
  jobId?: string;
  modelKey?: string;
  createdAt: string;
}

export interface WalletSnapshot {
  currency: string;
  spendable: boolean;
  beta: boolean;
  balanceUnits: number;
  todayEarnedUnits: number;
  lifetimeEarnedUnits: number;
  recent: WalletEvent[];
}

/** The worker status answered by sidecarStatus; absent optional values are left out. */
export interface StatusView {
  state: string;
  jobId?: string;
  model?: string;
  jobsCompleted: number;
  tokensProduced: number;
  uptimeMs: number;
  restarts: number;
  lastError?: string;
  wallet?: WalletSnapshot;
}

/** The supervisor's own view answered by coreStatus. */
export interface ControlStatus {
  id: string;
  state: string;
  restarts: number;
  attempts: number;
  pid: number | null;
  lastError: string | null;
  logPath: string | null;
}

export interface DataDirStatus {
  path: string;
  legacyFallback: boolean;
  warning: string | null;
}

export interface SetupStatus {
  running: boolean;
  phase: string;
  message: string;
  downloadedBytes: number | null;
  totalBytes: number | null;
  error: string | null;
  ollamaInstalled: boolean;
  ollamaRunning: boolean;
  modelInstalled: boolean;
  ready: boolean;
  ollamaPath: string | null;
}

export interface WorkerChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface WorkerChatResult {
  output: string;
  remaining: number;
  limit: number;
}

/** The error record of a failed command: a stable code and a message for the user. */
export interface CoreError {
  code: string;
  message: string;
}

/** A worker environment: variable name to value. */
export type WorkerEnv = Record<string, string>;

/** The kinds of notice; each has its own colours. Non-error notices hide by themselves. */
export type NoticeKind = "success" | "info" | "warning" | "error";

export type NotifyFn = (kind: NoticeKind, text: string) => void;
