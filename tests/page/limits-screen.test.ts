import { beforeEach, describe, expect, it } from "vitest";
import { setupTabs } from "../../page/src/frame/tabs";
import { DEFAULT_POLICY } from "../../page/src/policy";
import { mountLimitsScreen } from "../../page/src/screens/limits";
import type { WorkerStore } from "../../page/src/store";
import type { Policy } from "../../page/src/types";
import { deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import {
  byId,
  createStore,
  loadPageMarkup,
  setChecked,
  setValue,
  settle,
  submit,
  type Notice,
} from "./helpers/screen-page";

const enabledPolicy: Policy = { ...DEFAULT_POLICY, enabled: true };

let bridge: FakeBridge;
let store: WorkerStore;
let notices: Notice[];

function mount(policy: Policy | null): void {
  ({ store, notices } = createStore(policy));
  mountLimitsScreen(store);
}

const text = (id: string) => byId(id).textContent;
const value = (id: string) => byId<HTMLInputElement>(id).value;
const savedPolicies = () =>
  bridge.calls.filter((call) => call.cmd === "savePolicy").map((call) => call.args.policy);
const lastEnv = () => bridge.calls.filter((call) => call.cmd === "spawnSidecar").at(-1)?.args.env;
const dayBoxes = () => Array.from(document.querySelectorAll<HTMLInputElement>(".policy-day"));
const shownRunnerFields = () =>
  Array.from(document.querySelectorAll<HTMLElement>("[data-backend]"))
    .filter((element) => !element.hidden)
    .map((element) => element.dataset.backend);

async function save(): Promise<void> {
  submit("policy-form");
  await settle();
}

beforeEach(() => {
  loadPageMarkup();
  bridge = installFakeBridge();
});

describe("Limits form fill", () => {
  it("shows the default policy and the first-run note when nothing is saved", () => {
    mount(null);
    expect(byId("policy-first-run").hidden).toBe(false);
    expect(byId<HTMLInputElement>("policy-enabled").checked).toBe(false);
    expect(value("policy-backend")).toBe("ollama");
    expect([value("policy-ollama-model"), value("policy-ollama-host")]).toEqual([
      "qrb5",
      "http://127.0.0.1:11434",
    ]);
    expect([value("policy-vram"), value("policy-quota"), value("policy-idle")]).toEqual([
      "0",
      "0",
      "0",
    ]);
    expect(text("policy-quota-hint")).toBe("0 blocks model downloads.");
    expect(byId<HTMLFieldSetElement>("policy-active-fields").hidden).toBe(true);
    expect(byId<HTMLFieldSetElement>("policy-active-fields").disabled).toBe(true);
    expect(byId<HTMLInputElement>("policy-autostart").disabled).toBe(true);
    expect(shownRunnerFields()).toEqual(["ollama", "ollama"]);
  });

  it("shows a saved policy with its window, days and quota in GiB", () => {
    mount({
      ...DEFAULT_POLICY,
      enabled: true,
      backend: "llamacpp",
      ollamaModel: undefined,
      ollamaHost: undefined,
      vramBudgetMiB: 4096,
      modelStorageQuotaBytes: 1_000_000_000,
      idleOnlyMinutes: 15,
      activeHours: { start: "08:30", end: "17:00", days: [1, 5] },
      autostart: true,
    });
    expect(byId("policy-first-run").hidden).toBe(true);
    expect([value("policy-ollama-model"), value("policy-ollama-host")]).toEqual(["", ""]);
    expect([value("policy-vram"), value("policy-quota"), value("policy-idle")]).toEqual([
      "4096",
      "0.93",
      "15",
    ]);
    expect(text("policy-quota-hint")).toBe("Saved as 998,579,896 bytes.");
    expect([value("policy-active-start"), value("policy-active-end")]).toEqual(["08:30", "17:00"]);
    expect(dayBoxes().map((box) => box.checked)).toEqual([
      true,
      false,
      false,
      false,
      true,
      false,
      false,
    ]);
    expect(byId<HTMLFieldSetElement>("policy-active-fields").hidden).toBe(false);
    expect(byId<HTMLInputElement>("policy-autostart").checked).toBe(true);
    expect(shownRunnerFields()).toEqual(["llamacpp"]);
  });

  it("follows the runner, the storage entry and the hours box as they change", () => {
    mount(null);
    setValue("policy-backend", "subprocess");
    expect(shownRunnerFields()).toEqual(["subprocess"]);
    setValue("policy-backend", "canned");
    expect(shownRunnerFields()).toEqual([]);
    setValue("policy-quota", "1.5");
    expect(text("policy-quota-hint")).toBe("Saved as 1,610,612,736 bytes.");
    setValue("policy-quota", "");
    expect(text("policy-quota-hint")).toBe("0 blocks model downloads.");
    setChecked("policy-active-enabled", true);
    expect(byId<HTMLFieldSetElement>("policy-active-fields").hidden).toBe(false);
    expect(byId<HTMLFieldSetElement>("policy-active-fields").disabled).toBe(false);
  });
});

describe("Limits after another screen saved a policy", () => {
  // As enrolling does: the default policy switched on, saved while Limits shows the defaults.
  async function enrolElsewhere(): Promise<void> {
    mount(null);
    setupTabs("enroll");
    await store.savePolicy({ ...DEFAULT_POLICY, enabled: true });
  }
  const openLimits = () => byId("tab-limits").click();

  it("shows the saved policy when the tab is opened, and saving keeps contribution on", async () => {
    await enrolElsewhere();
    openLimits();
    expect(byId("policy-first-run").hidden).toBe(true);
    expect(byId<HTMLInputElement>("policy-enabled").checked).toBe(true);
    setValue("policy-vram", "1024");
    await save();
    expect(savedPolicies().at(-1)).toMatchObject({ enabled: true, vramBudgetMiB: 1024 });
    expect(bridge.names()).toContain("spawnSidecar");
    expect(bridge.names()).not.toContain("killSidecar");
  });

  it.each([
    ["a changed field", () => setValue("policy-vram", "2048")],
    ["the hours box checked", () => setChecked("policy-active-enabled", true)],
  ])("never overwrites a form with %s", async (_name, edit) => {
    await enrolElsewhere();
    openLimits();
    edit();
    byId("tab-status").click();
    await store.savePolicy({ ...DEFAULT_POLICY, enabled: false, idleOnlyMinutes: 30 });
    openLimits();
    expect(value("policy-idle")).toBe("0");
    expect(byId<HTMLInputElement>("policy-enabled").checked).toBe(true);
  });

  it("keeps a validation error of an edited form when the tab is opened again", async () => {
    await enrolElsewhere();
    setValue("policy-vram", "-1");
    await save();
    byId("tab-status").click();
    openLimits();
    expect(byId("policy-error").hidden).toBe(false);
    expect(value("policy-vram")).toBe("-1");
    expect(byId<HTMLInputElement>("policy-enabled").checked).toBe(false);
  });
});

describe("Limits validation", () => {
  it.each<[string, Record<string, string>, string]>([
    [
      "ollama with an empty model",
      { "policy-ollama-model": "  " },
      "Enter the Ollama model to use, for example qrb5.",
    ],
    [
      "an address without a scheme",
      { "policy-ollama-host": "localhost:11434" },
      "The Ollama address must be a full http:// or https:// address.",
    ],
    [
      "VRAM 1.5",
      { "policy-vram": "1.5" },
      "The VRAM budget must be a whole number of MiB (0 or more).",
    ],
    [
      "VRAM -256",
      { "policy-vram": "-256" },
      "The VRAM budget must be a whole number of MiB (0 or more).",
    ],
    ["storage -1", { "policy-quota": "-1" }, "The model storage limit must be 0 bytes or more."],
    [
      "idle 2.5",
      { "policy-idle": "2.5" },
      "The idle time must be a whole number of minutes (0 or more).",
    ],
    [
      "hours 22:00 to 22:00",
      {
        hours: "on",
        "policy-active-start": "22:00",
        "policy-active-end": "22:00",
      },
      "Active hours need a different start and end time (or turn the schedule off).",
    ],
    [
      "an empty From",
      { hours: "on", "policy-active-start": "" },
      "Active hours must be valid times, for example 22:00.",
    ],
    [
      "a From with seconds",
      { hours: "on", "policy-active-start": "22:00:30" },
      "Active hours must be valid times, for example 22:00.",
    ],
  ])("rejects %s without sending anything", async (_name, entries, message) => {
    mount(enabledPolicy);
    for (const [id, entry] of Object.entries(entries)) {
      if (id === "hours") setChecked("policy-active-enabled", true);
      else setValue(id, entry);
    }
    await save();
    expect(text("policy-error")).toBe(message);
    expect(byId("policy-error").hidden).toBe(false);
    expect(bridge.calls).toEqual([]);
  });

  it("offers a missing backend as an option of its own name", () => {
    byId<HTMLSelectElement>("policy-backend").options[3]?.remove();
    mount(null);
    const options = Array.from(byId<HTMLSelectElement>("policy-backend").options);
    expect(options.map((option) => [option.value, option.text]).at(-1)).toEqual([
      "subprocess",
      "subprocess",
    ]);
  });
});

describe("Limits save", () => {
  it("reads the form into a policy in order, leaving out empty texts", async () => {
    mount(enabledPolicy);
    setValue("policy-backend", "canned");
    setValue("policy-ollama-host", "");
    setValue("policy-vram", "");
    setValue("policy-quota", "0.5");
    setValue("policy-idle", "10");
    setChecked("policy-active-enabled", true);
    for (const index of [6, 0, 2]) dayBoxes()[index]!.checked = true;
    await save();
    const saved = savedPolicies()[0] as Policy;
    expect(Object.keys(saved)).toEqual([
      "enabled",
      "backend",
      "ollamaModel",
      "vramBudgetMiB",
      "modelStorageQuotaBytes",
      "idleOnlyMinutes",
      "activeHours",
      "autostart",
    ]);
    expect(saved).toEqual({
      enabled: true,
      backend: "canned",
      ollamaModel: "qrb5",
      vramBudgetMiB: 0,
      modelStorageQuotaBytes: 536_870_912,
      idleOnlyMinutes: 10,
      activeHours: { start: "22:00", end: "06:00", days: [1, 3, 7] },
      autostart: false,
    });
    // The hidden model field is still read: OLLAMA_MODEL without WORKER_MODELS for this runner.
    expect(lastEnv()).toMatchObject({
      BACKEND: "canned",
      OLLAMA_MODEL: "qrb5",
    });
    expect(lastEnv()).not.toHaveProperty("WORKER_MODELS");
    expect(lastEnv()).not.toHaveProperty("OLLAMA_HOST");
  });

  it("saves a window without days as every day", async () => {
    mount(enabledPolicy);
    setChecked("policy-active-enabled", true);
    await save();
    expect((savedPolicies()[0] as Policy).activeHours).toEqual({
      start: "22:00",
      end: "06:00",
    });
  });

  it("round-trips a saved quota through the GiB shown", async () => {
    mount({ ...enabledPolicy, modelStorageQuotaBytes: 1_000_000_000 });
    await save();
    expect((savedPolicies()[0] as Policy).modelStorageQuotaBytes).toBe(998_579_896);
    expect(value("policy-quota")).toBe("0.93");
  });

  it.each([
    [
      "restarts the worker when contribution is on",
      true,
      ["savePolicy", "spawnSidecar", "sidecarStatus", "coreStatus"],
      "Saved. The worker now follows these limits.",
      ["success", "Limits saved. The worker restarted with the new limits."],
    ],
    [
      "stops the worker when contribution is off",
      false,
      ["savePolicy", "killSidecar", "sidecarStatus", "coreStatus"],
      "Saved. Contribution is off.",
      ["info", "Contribution is off. Your limits were saved."],
    ],
  ])("%s", async (_name, enabled, calls, note, notice) => {
    mount(null);
    setChecked("policy-enabled", enabled);
    await save();
    expect(bridge.names()).toEqual(calls);
    expect(text("policy-save-note")).toBe(note);
    expect(notices).toEqual([notice]);
    expect(store.policy?.enabled).toBe(enabled);
    expect(byId("policy-first-run").hidden).toBe(true);
  });

  it("says the worker was not started when the gate refuses", async () => {
    mount(enabledPolicy);
    bridge.fail("spawnSidecar", { code: "POLICY_DISABLED", message: "off" });
    await save();
    expect(text("policy-save-note")).toBe(
      "Saved. The worker was not started — see the message above.",
    );
    expect(notices.map(([kind]) => kind)).toEqual(["warning"]);
  });

  it.each([
    ["savePolicy", "cannot write policy.json: disk full", null],
    ["spawnSidecar", "The worker executable was not found.", true],
  ])("reports a failed %s", async (cmd, message, savedEnabled) => {
    mount(null);
    setChecked("policy-enabled", true);
    bridge.fail(cmd, { code: "X", message });
    await save();
    expect(text("policy-error")).toBe(message);
    expect(byId("policy-error").hidden).toBe(false);
    expect(notices).toEqual([["error", "Could not save or apply your limits."]]);
    expect(store.policy?.enabled ?? null).toBe(savedEnabled);
    expect(byId<HTMLButtonElement>("policy-save").disabled).toBe(false);
    expect(text("policy-save")).toBe("Save limits");
  });

  it("disables the save button while saving", async () => {
    mount(enabledPolicy);
    const pending = deferred<null>();
    bridge.on("savePolicy", () => pending.promise);
    submit("policy-form");
    await settle();
    expect(byId<HTMLButtonElement>("policy-save").disabled).toBe(true);
    expect(text("policy-save")).toBe("Saving…");
    submit("policy-form");
    pending.resolve(null);
    await settle();
    expect(savedPolicies()).toHaveLength(1);
    expect(text("policy-save")).toBe("Save limits");
  });
});
