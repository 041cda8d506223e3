// A store for screen tests, wired to the fake bridge and a recording notice function.
import { vi, type Mock } from "vitest";
import { WorkerStore } from "../../../page/src/store";
import type { NotifyFn, Policy } from "../../../page/src/types";

export interface TestStore {
  store: WorkerStore;
  notify: Mock<NotifyFn>;
}

export function createTestStore(
  options: { dataDir?: string; policy?: Policy | null; controlPlaneUrl?: string } = {},
): TestStore {
  const notify = vi.fn<NotifyFn>();
  const store = new WorkerStore({
    dataDir: options.dataDir ?? "C:\\Users\\ada\\AppData\\Roaming\\NURV",
    initialPolicy: options.policy ?? null,
    controlPlaneUrl: options.controlPlaneUrl ?? "https://cp.example",
    notify,
  });
  return { store, notify };
}
