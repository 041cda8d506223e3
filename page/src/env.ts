// The worker environment that the page builds for every start.
import { normalizeControlPlaneUrl } from "./control-plane";
import type { Policy, WorkerEnv } from "./types";

/** Joins a file name to the data folder with "/", whatever separator the folder text uses. */
export function joinDataPath(folder: string, name: string): string {
  const base = folder.trim().replace(/[/\\]+$/, "");
  return base === "" ? name : `${base}/${name}`;
}

/** A whole number in plain decimal digits, without grouping or exponent. */
function decimalDigits(value: number): string {
  return Number.isFinite(value) ? BigInt(Math.trunc(value)).toString() : String(value);
}

function presentTrimmed(value: string | undefined): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

/** The variables the worker starts with, in a fixed order, from the policy and the data folder. */
export function buildWorkerEnv(
  policy: Policy,
  dataDir: string,
  controlPlaneUrl: string,
): WorkerEnv {
  const env: WorkerEnv = {
    CONTROL_PLANE_URL: normalizeControlPlaneUrl(controlPlaneUrl),
    BACKEND: policy.backend,
    DEVICE_KEY_PATH: joinDataPath(dataDir, "device-key.json"),
    WORKER_VRAM_MB: decimalDigits(policy.vramBudgetMiB),
    MODEL_CACHE_QUOTA_BYTES: decimalDigits(policy.modelStorageQuotaBytes),
  };
  const model = presentTrimmed(policy.ollamaModel);
  if (model !== undefined) {
    env.OLLAMA_MODEL = model;
    if (policy.backend === "ollama") env.WORKER_MODELS = model;
  }
  const host = presentTrimmed(policy.ollamaHost);
  if (host !== undefined) env.OLLAMA_HOST = host;
  if (policy.backend === "llamacpp") env.MODEL_DIR = joinDataPath(dataDir, "model-cache");
  return env;
}

/** Only the members whose value is text: the native side refuses a map with any other value. */
export function textEntriesOnly(env: Record<string, unknown>): WorkerEnv {
  const text: WorkerEnv = {};
  for (const [name, value] of Object.entries(env)) {
    if (typeof value === "string") text[name] = value;
  }
  return text;
}
