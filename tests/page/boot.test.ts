import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boot } from "../../page/src/frame/boot";
import { requireElement } from "../../page/src/frame/dom";
import * as registeredScreens from "../../page/src/screens";
import { SCREEN_MOUNT_ORDER, type ScreenMounts } from "../../page/src/screens/types";
import type { WorkerStore } from "../../page/src/store";
import { IDLE_STATUS, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import { loadPageDocument } from "./helpers/page-document";

const DATA_DIR = "C:\\Users\\ada\\AppData\\Roaming\\NURV";
const SAVED_POLICY = {
  enabled: true,
  backend: "ollama",
  ollamaModel: "qrb5",
  vramBudgetMiB: 0,
};

let doc: Document;
let bridge: FakeBridge;
let log: string[];
let mounted: WorkerStore[];

const el = (selector: string) => requireElement(doc, selector);
const selectedTab = () => doc.querySelector('[role="tab"][aria-selected="true"]')?.id;

/** Fake mounts for all seven screens, listed out of order; each logs its name when mounted. */
function fakeScreens(throwing?: string): ScreenMounts {
  const screens: ScreenMounts = {};
  for (const name of [...SCREEN_MOUNT_ORDER].reverse()) {
    screens[name] = (store) => {
      log.push(`mount:${name}`);
      mounted.push(store);
      if (name === throwing) requireElement(doc, "#setup-missing-element");
    };
  }
  return screens;
}

beforeEach(() => {
  // Booted pages start the status timer for good; fake timers keep it from outliving its test.
  vi.useFakeTimers();
  doc = loadPageDocument();
  localStorage.clear();
  log = [];
  mounted = [];
  bridge = installFakeBridge();
  const invoke = window.__NURV__!.invoke;
  window.__NURV__ = {
    invoke(cmd, args, options) {
      log.push(`cmd:${cmd}`);
      return invoke(cmd, args, options);
    },
  };
  bridge.on("dataDir", "C:\\fallback\\NURV");
  bridge.on("dataDirStatus", {
    path: DATA_DIR,
    legacyFallback: false,
    warning: null,
  });
  bridge.on("loadPolicy", SAVED_POLICY);
  bridge.on("sidecarStatus", IDLE_STATUS);
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__NURV__;
});

describe("boot", () => {
  it("reads the folder and policy, mounts the screens in order, then refreshes and polls", async () => {
    vi.useFakeTimers();
    bridge.on("sidecarStatus", () => {
      // Chip and tabs are wired before the first refresh.
      log.push(`chip:${el("#app-state-chip").textContent}`, `tab:${selectedTab()}`);
      return IDLE_STATUS;
    });

    const store = await boot({ doc, screens: fakeScreens() });

    expect(log).toEqual([
      "cmd:dataDir",
      "cmd:dataDirStatus",
      "cmd:loadPolicy",
      ...SCREEN_MOUNT_ORDER.map((name) => `mount:${name}`),
      "cmd:sidecarStatus",
      "chip:Stopped",
      "tab:tab-status",
      "cmd:coreStatus",
    ]);
    expect(mounted.every((s) => s === store)).toBe(true);
    expect(store?.dataDir).toBe(DATA_DIR);
    expect(store?.policy).toEqual({
      ...SAVED_POLICY,
      modelStorageQuotaBytes: 0,
      idleOnlyMinutes: 0,
      autostart: false,
    });
    expect(el("#data-dir").textContent).toBe(DATA_DIR);
    expect(el("#notice").hidden).toBe(true);
    expect(el("#boot-error").hidden).toBe(true);
    const chip = el("#app-state-chip");
    expect([chip.hidden, chip.textContent, chip.dataset.state]).toEqual([
      false,
      "Ready for work",
      "IDLE",
    ]);

    log = [];
    await vi.advanceTimersByTimeAsync(2_000);
    expect(log).toContain("cmd:sidecarStatus");
  });

  it("opens Setup first when no policy is saved", async () => {
    bridge.on("loadPolicy", null);
    const store = await boot({ doc, screens: fakeScreens() });
    expect(store?.policy).toBeNull();
    expect(selectedTab()).toBe("tab-setup");
    expect(el("#panel-setup").hidden).toBe(false);
  });

  it("goes on with the first path and a warning when the folder check fails", async () => {
    bridge.fail("dataDirStatus", "dataDirStatus failed");
    const store = await boot({ doc, screens: fakeScreens() });
    expect(store?.dataDir).toBe("C:\\fallback\\NURV");
    expect(el("#data-dir").textContent).toBe("C:\\fallback\\NURV");
    const notice = el("#notice");
    expect([notice.hidden, notice.dataset.kind, notice.textContent]).toEqual([
      false,
      "warning",
      "The wallet folder could not be checked: dataDirStatus failed",
    ]);
    expect(log.filter((entry) => entry.startsWith("mount:"))).toHaveLength(7);
  });

  it("goes on as if no policy were saved when it cannot be read", async () => {
    bridge.fail("loadPolicy", {
      code: "POLICY_INVALID",
      message: "bad JSON at line 1",
    });
    const store = await boot({ doc, screens: fakeScreens() });
    expect(store?.policy).toBeNull();
    expect(selectedTab()).toBe("tab-setup");
    expect(el("#notice").textContent).toBe("Saved limits could not be read: bad JSON at line 1");
  });

  it("shows the legacy-wallet warning as a sticky notice", async () => {
    bridge.on("dataDirStatus", {
      path: DATA_DIR,
      legacyFallback: true,
      warning: " locked ",
    });
    const store = await boot({ doc, screens: fakeScreens() });
    store?.notify("success", "Saved.");
    const notice = el("#notice");
    expect(notice.dataset.kind).toBe("warning");
    expect(notice.textContent).toMatch(
      /^NURV could not copy your Tarnek wallet\. .* locked Saved\.$/,
    );
  });

  it("stops before any screen when the data folder cannot be read", async () => {
    bridge.fail("dataDir", { code: "X", message: "no folder" });
    await expect(boot({ doc, screens: fakeScreens() })).resolves.toBeNull();
    expect(log).toEqual(["cmd:dataDir"]);
    const line = el("#boot-error");
    expect([line.hidden, line.textContent]).toEqual([
      false,
      "NURV Worker could not start its screens: no folder",
    ]);
    expect(el("#app-state-chip").hidden).toBe(true);
    expect(el("#data-dir").textContent).toBe("Loading…");
  });

  it("stops at a screen with a missing element, keeping the screens mounted before it", async () => {
    vi.useFakeTimers();
    await expect(boot({ doc, screens: fakeScreens("mountLimitsScreen") })).resolves.toBeNull();
    expect(log.filter((entry) => entry.startsWith("mount:"))).toEqual([
      "mount:mountSetupScreen",
      "mount:mountEnrollScreen",
      "mount:mountLimitsScreen",
    ]);
    expect(el("#boot-error").textContent).toBe(
      "NURV Worker could not start its screens: NURV Worker UI is missing #setup-missing-element",
    );
    expect(el("#app-state-chip").hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).not.toContain("cmd:sidecarStatus");
  });

  it("mounts only the screens that exist", async () => {
    const only: ScreenMounts = {
      mountChatScreen: () => log.push("mount:chat"),
      mountSetupScreen: () => log.push("mount:setup"),
    };
    await boot({ doc, screens: only });
    expect(log.filter((entry) => entry.startsWith("mount:"))).toEqual([
      "mount:setup",
      "mount:chat",
    ]);
  });
});

describe("screen registry", () => {
  it("exports only mount functions that boot knows", () => {
    for (const [name, mount] of Object.entries(registeredScreens)) {
      expect(SCREEN_MOUNT_ORDER).toContain(name);
      expect(typeof mount).toBe("function");
    }
  });
});
