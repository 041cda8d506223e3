import { describe, expect, it } from "vitest";
import {
  bytesToGib,
  formatBytes,
  gibToBytes,
  storageHint,
  validatePolicy,
} from "../../page/src/screens/limits-rules";
import { DEFAULT_POLICY } from "../../page/src/policy";
import type { Policy } from "../../page/src/types";

describe("GiB and bytes", () => {
  it.each([
    [Number.NaN, 0],
    [-1, 0],
    [0, 0],
    [0.5, 536_870_912],
    [1.5, 1_610_612_736],
    [0.93, 998_579_896],
  ])("gibToBytes(%s) = %s", (gib, bytes) => {
    expect(gibToBytes(gib)).toBe(bytes);
  });

  it.each([
    [Number.NaN, 0],
    [-1, 0],
    [0, 0],
    [1_000_000_000, 0.93],
    [1_610_612_736, 1.5],
    [1_073_741_824, 1],
  ])("bytesToGib(%s) = %s", (bytes, gib) => {
    expect(bytesToGib(bytes)).toBe(gib);
  });

  it("rounds a saved quota to what the form shows", () => {
    expect(gibToBytes(bytesToGib(1_000_000_000))).toBe(998_579_896);
  });

  it.each([
    [0, "0 bytes"],
    [-3, "0 bytes"],
    [Number.NaN, "0 bytes"],
    [1_610_612_736, "1,610,612,736 bytes"],
    [999, "999 bytes"],
  ])("formatBytes(%s) = %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    ["1.5", "Saved as 1,610,612,736 bytes."],
    ["0", "0 blocks model downloads."],
    ["", "0 blocks model downloads."],
    ["-2", "0 blocks model downloads."],
    ["abc", "0 blocks model downloads."],
  ])("storage hint for %j", (value, hint) => {
    expect(storageHint(value)).toBe(hint);
  });
});

describe("validatePolicy", () => {
  const valid: Policy = { ...DEFAULT_POLICY, enabled: true };
  const hours = { start: "22:00", end: "06:00" };

  it("accepts the default policy and a window without days", () => {
    expect(validatePolicy(valid)).toBeNull();
    expect(validatePolicy({ ...valid, activeHours: hours })).toBeNull();
    expect(validatePolicy({ ...valid, activeHours: { ...hours, days: [1, 7] } })).toBeNull();
  });

  it.each<[string, Partial<Policy>, string]>([
    ["unknown backend", { backend: "gpu" }, "Choose a supported backend."],
    [
      "fractional VRAM",
      { vramBudgetMiB: 1.5 },
      "The VRAM budget must be a whole number of MiB (0 or more).",
    ],
    [
      "negative VRAM",
      { vramBudgetMiB: -256 },
      "The VRAM budget must be a whole number of MiB (0 or more).",
    ],
    [
      "NaN VRAM",
      { vramBudgetMiB: Number.NaN },
      "The VRAM budget must be a whole number of MiB (0 or more).",
    ],
    [
      "negative quota",
      { modelStorageQuotaBytes: -1 },
      "The model storage limit must be 0 bytes or more.",
    ],
    [
      "fractional idle",
      { idleOnlyMinutes: 2.5 },
      "The idle time must be a whole number of minutes (0 or more).",
    ],
    [
      "ollama without a model",
      { ollamaModel: undefined },
      "Enter the Ollama model to use, for example qrb5.",
    ],
    [
      "blank model",
      { backend: "canned", ollamaModel: "  " },
      "Enter the Ollama model to use, for example qrb5.",
    ],
    [
      "host without a scheme",
      { ollamaHost: "localhost:11434" },
      "The Ollama address must be a full http:// or https:// address.",
    ],
    [
      "host with another scheme",
      { ollamaHost: "ftp://localhost" },
      "The Ollama address must be a full http:// or https:// address.",
    ],
    [
      "start with seconds",
      { activeHours: { start: "22:00:00", end: "06:00" } },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "empty start",
      { activeHours: { start: "", end: "06:00" } },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "hour 24",
      { activeHours: { start: "24:00", end: "06:00" } },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "one-digit hour",
      { activeHours: { start: "9:00", end: "06:00" } },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "minute 60",
      { activeHours: { start: "22:00", end: "06:60" } },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "same start and end",
      { activeHours: { start: "22:00", end: "22:00" } },
      "Active hours need a different start and end time (or turn the schedule off).",
    ],
    [
      "day 0",
      { activeHours: { ...hours, days: [0] } },
      "Active days must be Monday through Sunday.",
    ],
    [
      "day 8",
      { activeHours: { ...hours, days: [1, 8] } },
      "Active days must be Monday through Sunday.",
    ],
    [
      "day 1.5",
      { activeHours: { ...hours, days: [1.5] } },
      "Active days must be Monday through Sunday.",
    ],
  ])("%s", (_name, change, message) => {
    expect(validatePolicy({ ...valid, ...change })).toBe(message);
  });

  it.each<[string, Partial<Policy>]>([
    ["other runners need no model", { backend: "canned", ollamaModel: undefined }],
    ["an absent host is fine", { ollamaHost: undefined }],
    ["an https host is fine", { ollamaHost: "https://gpu-box:11434" }],
  ])("%s", (_name, change) => {
    expect(validatePolicy({ ...valid, ...change })).toBeNull();
  });

  it("reports the first failing rule", () => {
    expect(
      validatePolicy({
        ...valid,
        backend: "x",
        vramBudgetMiB: -1,
        idleOnlyMinutes: -1,
      }),
    ).toBe("Choose a supported backend.");
    expect(
      validatePolicy({
        ...valid,
        idleOnlyMinutes: -1,
        activeHours: { start: "x", end: "x" },
      }),
    ).toBe("The idle time must be a whole number of minutes (0 or more).");
  });
});
