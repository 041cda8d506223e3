// The Limits form's unit conversions and policy checks.
import { isHttpAddress } from "../control-plane";
import { BACKENDS } from "../policy";
import type { Policy } from "../types";

export const GIB = 1_073_741_824;

/** GiB as typed in the form to whole bytes; 0 for nothing or nonsense. */
export function gibToBytes(gib: number): number {
  if (!Number.isFinite(gib) || gib <= 0) return 0;
  return Math.round(gib * GIB);
}

/** Bytes to GiB with two decimals, as the form shows them; 0 for nothing or nonsense. */
export function bytesToGib(bytes: number): number {
  if (!Number.isFinite(bytes) || bytes <= 0) return 0;
  return Math.round((bytes / GIB) * 100) / 100;
}

const byteFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/** "1,610,612,736 bytes"; "0 bytes" for nothing or nonsense. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 bytes";
  return `${byteFormat.format(bytes)} bytes`;
}

export const QUOTA_ZERO_HINT = "0 blocks model downloads.";

/** The live hint under the storage field for its current text. */
export function storageHint(fieldValue: string): string {
  const gib = Number(fieldValue);
  if (fieldValue.trim() === "" || !Number.isFinite(gib) || gib <= 0) return QUOTA_ZERO_HINT;
  return `Saved as ${formatBytes(gibToBytes(gib))}.`;
}

const TIME_OF_DAY = /^(?:[01][0-9]|2[0-3]):[0-5][0-9]$/;

function isWholeAtLeastZero(value: unknown): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

/** The message of the first rule the policy breaks, or null when it may be saved. */
export function validatePolicy(policy: Policy): string | null {
  if (!BACKENDS.includes(policy.backend)) {
    return "Choose a supported backend.";
  }
  if (!isWholeAtLeastZero(policy.vramBudgetMiB)) {
    return "The VRAM budget must be a whole number of MiB (0 or more).";
  }
  if (!isWholeAtLeastZero(policy.modelStorageQuotaBytes)) {
    return "The model storage limit must be 0 bytes or more.";
  }
  if (!isWholeAtLeastZero(policy.idleOnlyMinutes)) {
    return "The idle time must be a whole number of minutes (0 or more).";
  }
  const model = policy.ollamaModel;
  if ((isText(model) && model.trim() === "") || (policy.backend === "ollama" && !isText(model))) {
    return "Enter the Ollama model to use, for example qrb5.";
  }
  const host = policy.ollamaHost;
  if (isText(host) && !isHttpAddress(host.trim())) {
    return "The Ollama address must be a full http:// or https:// address.";
  }
  const hours = policy.activeHours;
  if (hours) {
    if (!TIME_OF_DAY.test(hours.start) || !TIME_OF_DAY.test(hours.end)) {
      return "Active hours must be valid times, for example 22:00.";
    }
    if (hours.start === hours.end) {
      return "Active hours need a different start and end time (or turn the schedule off).";
    }
    if (hours.days?.some((day) => !Number.isInteger(day) || day < 1 || day > 7)) {
      return "Active days must be Monday through Sunday.";
    }
  }
  return null;
}
