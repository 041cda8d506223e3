// The one store shared by every screen: saved policy, last status, control-plane address, and
// the operations that start, stop and watch the worker.
import { commands } from "./commands";
import { buildDiagnosticsBundle, type DiagnosticsBundle } from "./diagnostics/bundle";
import { normalizeControlPlaneUrl, storeControlPlaneUrl } from "./control-plane";
import { buildWorkerEnv } from "./env";
import { errorMessage, gateRefusalMessage, isGateRefusal } from "./errors";
import { DEFAULT_POLICY, normalizePolicy } from "./policy";
import type { ControlStatus, NoticeKind, NotifyFn, Policy, StatusView, WorkerEnv } from "./types";

export interface StoreSnapshot {
  status: StatusView | null;
  control: ControlStatus | null;
  error: string | null;
}

export type StoreListener = (snapshot: StoreSnapshot) => void;

export type ApplyPolicyOutcome = "started" | "not-started" | "stopped";

export interface WorkerStoreOptions {
  dataDir: string;
  initialPolicy: Policy | null;
  controlPlaneUrl: string;
  notify: NotifyFn;
}

export const STATUS_ERROR_PREFIX = "Could not read the worker status: ";

export class WorkerStore {
  readonly dataDir: string;
  private savedPolicy: Policy | null;
  private readonly notifyFn: NotifyFn;
  private url: string;
  private status: StatusView | null = null;
  private control: ControlStatus | null = null;
  private statusError: string | null = null;
  private readonly listeners = new Set<StoreListener>();
  private polling = false;

  constructor({ dataDir, initialPolicy, controlPlaneUrl, notify }: WorkerStoreOptions) {
    this.dataDir = dataDir;
    this.savedPolicy = initialPolicy;
    this.url = normalizeControlPlaneUrl(controlPlaneUrl);
    this.notifyFn = notify;
  }

  /** The policy the page believes is saved, or null when none is. */
  get policy(): Policy | null {
    return this.savedPolicy;
  }

  get controlPlaneUrl(): string {
    return this.url;
  }

  snapshot(): StoreSnapshot {
    return { status: this.status, control: this.control, error: this.statusError };
  }

  /** Adds a listener and calls it at once with the current snapshot. */
  subscribe(listener: StoreListener): () => void {
    this.listeners.add(listener);
    listener(this.snapshot());
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Calls every listener with one snapshot. A failing listener does not stop the others. */
  publish(): void {
    const snapshot = this.snapshot();
    for (const listener of this.listeners) {
      try {
        listener(snapshot);
      } catch (failure) {
        console.error("NURV Worker: a screen failed to render the worker status", failure);
      }
    }
  }

  notify(kind: NoticeKind, text: string): void {
    this.notifyFn(kind, text);
  }

  setControlPlaneUrl(text: string): void {
    this.url = normalizeControlPlaneUrl(text);
    storeControlPlaneUrl(this.url);
  }

  /**
   * One status refresh; never fails. A refresh asked for while one is in flight is dropped, so
   * there is never more than one pair of status requests at a time.
   */
  async refreshStatus(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    const [status, control] = await Promise.allSettled([
      commands.sidecarStatus(),
      commands.coreStatus(),
    ]);
    if (status.status === "fulfilled") {
      this.status = status.value;
      this.control = control.status === "fulfilled" ? (control.value ?? null) : null;
      this.statusError = null;
    } else {
      this.statusError = STATUS_ERROR_PREFIX + errorMessage(status.reason);
    }
    this.polling = false;
    this.publish();
  }

  async savePolicy(policy: Policy): Promise<void> {
    await commands.savePolicy(policy);
    this.savedPolicy = policy;
    this.publish();
  }

  /** Saves the policy, then restarts the worker with it or stops the worker. */
  async applyPolicy(policy: Policy): Promise<ApplyPolicyOutcome> {
    await this.savePolicy(policy);
    if (policy.enabled === true) {
      if (await this.startWithEnv()) {
        this.notify("success", "Limits saved. The worker restarted with the new limits.");
        return "started";
      }
      return "not-started";
    }
    await this.stopWorker();
    this.notify("info", "Contribution is off. Your limits were saved.");
    return "stopped";
  }

  /**
   * Starts the worker with the environment built from the saved policy plus `extra`. Answers
   * false when the participation gate refused the start (the refusal is shown as a warning).
   */
  async startWithEnv(extra: WorkerEnv = {}): Promise<boolean> {
    const policy = this.savedPolicy ?? DEFAULT_POLICY;
    const env = { ...buildWorkerEnv(policy, this.dataDir, this.url), ...extra };
    try {
      await commands.spawnSidecar(env);
    } catch (failure) {
      if (!isGateRefusal(failure)) throw failure;
      this.notify("warning", gateRefusalMessage(failure));
      await this.refreshStatus();
      return false;
    }
    await this.refreshStatus();
    return true;
  }

  async stopWorker(): Promise<void> {
    await commands.killSidecar();
    await this.refreshStatus();
  }

  async stop(): Promise<void> {
    await this.stopWorker();
    this.notify("info", "Contribution stopped. This computer is no longer accepting work.");
  }

  async pause(): Promise<void> {
    await commands.pauseSidecar();
    await this.refreshStatus();
    this.notify("info", "Paused. The worker stopped and will wait until you resume.");
  }

  async resume(): Promise<void> {
    try {
      await commands.resumeSidecar();
    } catch (failure) {
      if (!isGateRefusal(failure)) throw failure;
      this.notify("warning", gateRefusalMessage(failure));
      await this.refreshStatus();
      return;
    }
    await this.refreshStatus();
    this.notify("success", "Resumed. The worker is running again.");
  }

  async revoke(): Promise<void> {
    await commands.revokeWorker();
    await this.refreshStatus();
    this.notify(
      "success",
      "Revoked. This computer was removed from the NURV network. Downloaded models are still on this PC.",
    );
  }

  async reloadPolicy(): Promise<Policy | null> {
    const answer = await commands.loadPolicy();
    this.savedPolicy = answer === null ? null : normalizePolicy(answer);
    this.publish();
    return this.savedPolicy;
  }

  /** The redacted diagnostics bundle, from the last status and fresh policy, supervisor and log. */
  buildDiagnostics(): Promise<DiagnosticsBundle> {
    return buildDiagnosticsBundle({
      dataDir: this.dataDir,
      status: this.status,
      control: this.control,
    });
  }
}
