// The page's default policy and the cleaning of a policy loaded from the native side.
import type { ActiveHours, Policy } from "./types";

/** The runtime's default address: plain HTTP on the loopback interface, port 11434. */
export const DEFAULT_OLLAMA_HOST = "http://127.0.0.1:11434";

/** The backend values the page accepts. */
export const BACKENDS: readonly string[] = ["canned", "ollama", "llamacpp", "subprocess"];

/** Stands in wherever the page needs a policy and has none saved. Copy it; never change it. */
export const DEFAULT_POLICY: Readonly<Policy> = Object.freeze({
  enabled: false,
  backend: "ollama",
  ollamaModel: "qrb5",
  ollamaHost: DEFAULT_OLLAMA_HOST,
  vramBudgetMiB: 0,
  modelStorageQuotaBytes: 0,
  idleOnlyMinutes: 0,
  autostart: false,
});

export function copyDefaultPolicy(): Policy {
  return { ...DEFAULT_POLICY };
}

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

function wholeNonNegative(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

/** The window of a loaded policy, or undefined when it has none that can be used. */
export function normalizeActiveHours(value: unknown): ActiveHours | undefined {
  if (!isPlainRecord(value)) return undefined;
  const start = trimmedText(value.start);
  const end = trimmedText(value.end);
  if (start === undefined || end === undefined) return undefined;
  const hours: ActiveHours = { start, end };
  if (Array.isArray(value.days)) {
    const days: number[] = [];
    for (const day of value.days) {
      if (Number.isInteger(day) && day >= 1 && day <= 7 && !days.includes(day)) days.push(day);
    }
    if (days.length > 0) hours.days = days;
  }
  return hours;
}

/** Cleans a loadPolicy answer into a policy the page can use; anything unusable gets defaults. */
export function normalizePolicy(value: unknown): Policy {
  if (!isPlainRecord(value)) return copyDefaultPolicy();
  const backend =
    typeof value.backend === "string" && BACKENDS.includes(value.backend)
      ? value.backend
      : "ollama";
  const ollamaModel = trimmedText(value.ollamaModel);
  const ollamaHost = trimmedText(value.ollamaHost);
  const activeHours = normalizeActiveHours(value.activeHours);
  return {
    enabled: value.enabled === true,
    backend,
    ...(ollamaModel !== undefined && { ollamaModel }),
    ...(ollamaHost !== undefined && { ollamaHost }),
    vramBudgetMiB: wholeNonNegative(value.vramBudgetMiB),
    modelStorageQuotaBytes: wholeNonNegative(value.modelStorageQuotaBytes),
    idleOnlyMinutes: wholeNonNegative(value.idleOnlyMinutes),
    ...(activeHours !== undefined && { activeHours }),
    autostart: value.autostart === true,
  };
}
