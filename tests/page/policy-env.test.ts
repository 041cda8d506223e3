import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CONTROL_PLANE_URL_KEY,
  DEFAULT_CONTROL_PLANE_URL,
  isHttpAddress,
  loadControlPlaneUrl,
  normalizeControlPlaneUrl,
} from "../../page/src/control-plane";
import { buildWorkerEnv, joinDataPath, textEntriesOnly } from "../../page/src/env";
import { DEFAULT_POLICY, normalizePolicy } from "../../page/src/policy";
import type { Policy } from "../../page/src/types";

const base = { enabled: true, backend: "ollama", ollamaModel: "qrb5" };

describe("normalizePolicy", () => {
  it.each<[string, unknown, Partial<Policy> | "default"]>([
    ["null", null, "default"],
    ["a list", [base], "default"],
    ["a text", "policy", "default"],
    ["a number", 3, "default"],
    ["enabled other than true", { ...base, enabled: "true" }, { enabled: false }],
    ["an unknown backend", { ...base, backend: "cuda" }, { backend: "ollama" }],
    ["a known backend", { ...base, backend: "llamacpp" }, { backend: "llamacpp" }],
    ["a null model", { ...base, ollamaModel: null }, { ollamaModel: undefined }],
    ["a blank model", { ...base, ollamaModel: "  " }, { ollamaModel: undefined }],
    ["a model with blanks", { ...base, ollamaModel: " qrb5:7b " }, { ollamaModel: "qrb5:7b" }],
    ["a blank host", { ...base, ollamaHost: "" }, { ollamaHost: undefined }],
    ["a fractional VRAM budget", { ...base, vramBudgetMiB: 512.9 }, { vramBudgetMiB: 512 }],
    ["a negative idle time", { ...base, idleOnlyMinutes: -5 }, { idleOnlyMinutes: 0 }],
    [
      "an infinite quota",
      { ...base, modelStorageQuotaBytes: Infinity },
      { modelStorageQuotaBytes: 0 },
    ],
    [
      "a quota given as text",
      { ...base, modelStorageQuotaBytes: "10" },
      { modelStorageQuotaBytes: 0 },
    ],
    [
      "days with repeats and bad members",
      {
        ...base,
        activeHours: {
          start: "22:00",
          end: "06:00",
          days: [3, 3, 0, 8, 1.5, 7],
        },
      },
      { activeHours: { start: "22:00", end: "06:00", days: [3, 7] } },
    ],
    [
      "days with nothing left",
      {
        ...base,
        activeHours: { start: " 09:00 ", end: "17:00", days: [0, "1"] },
      },
      { activeHours: { start: "09:00", end: "17:00" } },
    ],
    [
      "days that are not a list",
      { ...base, activeHours: { start: "09:00", end: "17:00", days: 1 } },
      { activeHours: { start: "09:00", end: "17:00" } },
    ],
    [
      "a blank end",
      { ...base, activeHours: { start: "22:00", end: " " } },
      { activeHours: undefined },
    ],
    [
      "hours that are a list",
      { ...base, activeHours: ["22:00", "06:00"] },
      { activeHours: undefined },
    ],
    ["autostart other than true", { ...base, autostart: 1 }, { autostart: false }],
  ])("%s", (_label, value, expected) => {
    const policy = normalizePolicy(value);
    if (expected === "default") {
      expect(policy).toEqual(DEFAULT_POLICY);
      expect(policy).not.toBe(DEFAULT_POLICY);
      return;
    }
    for (const [key, member] of Object.entries(expected)) {
      if (member === undefined) expect(policy).not.toHaveProperty(key);
      else expect(policy[key as keyof Policy]).toEqual(member);
    }
  });

  it("keeps the documented member order and drops unknown keys", () => {
    const policy = normalizePolicy({
      autostart: true,
      activeHours: { end: "06:00", start: "22:00" },
      extra: 1,
      ollamaHost: "http://127.0.0.1:11434",
      idleOnlyMinutes: 5,
      enabled: true,
      backend: "ollama",
      ollamaModel: "qrb5",
    });
    expect(Object.keys(policy)).toEqual([
      "enabled",
      "backend",
      "ollamaModel",
      "ollamaHost",
      "vramBudgetMiB",
      "modelStorageQuotaBytes",
      "idleOnlyMinutes",
      "activeHours",
      "autostart",
    ]);
  });
});

describe("buildWorkerEnv", () => {
  const cp = "https://cp.example";
  it.each<[string, Policy, string, Record<string, string>]>([
    [
      "the default policy",
      { ...DEFAULT_POLICY },
      "C:\\NURV",
      {
        CONTROL_PLANE_URL: cp,
        BACKEND: "ollama",
        DEVICE_KEY_PATH: "C:\\NURV/device-key.json",
        WORKER_VRAM_MB: "0",
        MODEL_CACHE_QUOTA_BYTES: "0",
        OLLAMA_MODEL: "qrb5",
        WORKER_MODELS: "qrb5",
        OLLAMA_HOST: "http://127.0.0.1:11434",
      },
    ],
    [
      "llamacpp, a trailing separator, large numbers",
      {
        ...DEFAULT_POLICY,
        backend: "llamacpp",
        vramBudgetMiB: 24576,
        modelStorageQuotaBytes: 1e21,
      },
      "/home/ada/.config/NURV/",
      {
        CONTROL_PLANE_URL: cp,
        BACKEND: "llamacpp",
        DEVICE_KEY_PATH: "/home/ada/.config/NURV/device-key.json",
        WORKER_VRAM_MB: "24576",
        MODEL_CACHE_QUOTA_BYTES: "1000000000000000000000",
        OLLAMA_MODEL: "qrb5",
        OLLAMA_HOST: "http://127.0.0.1:11434",
        MODEL_DIR: "/home/ada/.config/NURV/model-cache",
      },
    ],
    [
      "canned without model or host, empty data folder",
      {
        enabled: true,
        backend: "canned",
        ollamaModel: "  ",
        vramBudgetMiB: 0,
        modelStorageQuotaBytes: 0,
        idleOnlyMinutes: 0,
        autostart: false,
      },
      "",
      {
        CONTROL_PLANE_URL: cp,
        BACKEND: "canned",
        DEVICE_KEY_PATH: "device-key.json",
        WORKER_VRAM_MB: "0",
        MODEL_CACHE_QUOTA_BYTES: "0",
      },
    ],
    [
      "canned keeps a model but gets no model list",
      {
        ...DEFAULT_POLICY,
        backend: "canned",
        ollamaModel: " qrb5 ",
        ollamaHost: undefined,
      },
      "D:\\data\\NURV\\",
      {
        CONTROL_PLANE_URL: cp,
        BACKEND: "canned",
        DEVICE_KEY_PATH: "D:\\data\\NURV/device-key.json",
        WORKER_VRAM_MB: "0",
        MODEL_CACHE_QUOTA_BYTES: "0",
        OLLAMA_MODEL: "qrb5",
      },
    ],
  ])("%s", (_label, policy, dataDir, expected) => {
    const env = buildWorkerEnv(policy, dataDir, `  ${cp}// `);
    expect(env).toEqual(expected);
    expect(Object.keys(env)).toEqual(Object.keys(expected));
  });

  it.each([
    ["", "x", "x"],
    ["  /  ", "x", "x"],
    ["C:\\NURV\\/", "x", "C:\\NURV/x"],
    [" /srv/nurv ", "x", "/srv/nurv/x"],
  ])("joinDataPath(%j, %j) is %j", (folder, name, expected) => {
    expect(joinDataPath(folder, name)).toBe(expected);
  });

  it("textEntriesOnly drops members that are not text", () => {
    expect(textEntriesOnly({ A: "1", B: 2, C: null, D: undefined, E: "" })).toEqual({
      A: "1",
      E: "",
    });
  });
});

describe("control-plane address", () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it.each([
    [null, DEFAULT_CONTROL_PLANE_URL],
    ["https://own.example//", "https://own.example"],
    ["   ", DEFAULT_CONTROL_PLANE_URL],
    ["not an address", "not an address"],
  ])("stored %j loads as %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem(CONTROL_PLANE_URL_KEY, stored);
    expect(loadControlPlaneUrl()).toBe(expected);
  });

  it("falls back to the default when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(loadControlPlaneUrl()).toBe(DEFAULT_CONTROL_PLANE_URL);
  });

  it("the default is an https address and normalizes to itself", () => {
    expect(DEFAULT_CONTROL_PLANE_URL.startsWith("https://")).toBe(true);
    expect(normalizeControlPlaneUrl(DEFAULT_CONTROL_PLANE_URL)).toBe(DEFAULT_CONTROL_PLANE_URL);
  });

  it.each([
    ["https://cp.example", true],
    ["http://127.0.0.1:8080/x", true],
    ["ftp://cp.example", false],
    ["127.0.0.1:11434", false],
    ["localhost:11434", false],
    ["", false],
  ])("isHttpAddress(%j) is %s", (text, expected) => {
    expect(isHttpAddress(text)).toBe(expected);
  });
});
