import { beforeEach, describe, expect, it, vi } from "vitest";
import { CONTROL_PLANE_URL_KEY, DEFAULT_CONTROL_PLANE_URL } from "../../page/src/control-plane";
import { DEFAULT_POLICY } from "../../page/src/policy";
import { mountEnrollScreen } from "../../page/src/screens/enroll";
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
const SAVED_NOTE =
  "This computer already has saved limits. Enrolling again links it as a new device; the previous device entry stays until you choose Revoke in the app.";

let bridge: FakeBridge;
let store: WorkerStore;
let notices: Notice[];

function mount(policy: Policy | null, url = ""): void {
  ({ store, notices } = createStore(policy, url));
  mountEnrollScreen(store);
}

const text = (id: string) => byId(id).textContent;
const field = (id: string) => byId<HTMLInputElement>(id);
const spawnEnv = () => bridge.calls.find((call) => call.cmd === "spawnSidecar")?.args.env;

beforeEach(() => {
  loadPageMarkup();
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.on("checkWorkerSetup", { ready: true, running: false });
});

describe("Enroll screen modes and note", () => {
  it("fills the address from the store and switches between token and recovery code", () => {
    mount(null, "https://cp.example.org/");
    expect(field("control-plane-url").value).toBe("https://cp.example.org");
    expect([byId("enroll-token-field").hidden, byId("enroll-recovery-field").hidden]).toEqual([
      false,
      true,
    ]);
    expect(text("enroll-submit")).toBe("Enroll this computer");
    setChecked("enroll-restore", true);
    expect([byId("enroll-token-field").hidden, byId("enroll-recovery-field").hidden]).toEqual([
      true,
      false,
    ]);
    expect(text("enroll-submit")).toBe("Restore this wallet");
  });

  it("shows the saved-limits note only while a policy is saved", async () => {
    mount(null);
    expect(byId("enroll-existing").hidden).toBe(true);
    await store.savePolicy(enabledPolicy);
    expect(byId("enroll-existing").hidden).toBe(false);
    expect(text("enroll-existing")).toBe(SAVED_NOTE);
  });
});

describe("Enroll form checks", () => {
  interface FormInput {
    restore?: boolean;
    token?: string;
    code?: string;
    url?: string;
  }

  it.each<[string, FormInput, string, string]>([
    [
      "a token of blanks",
      { token: "   " },
      "Paste the enrollment token from the NURV download page first.",
      "enroll-token",
    ],
    [
      "restore mode with an empty code but a token",
      { restore: true, token: "enr_abc", code: "" },
      "Paste the wallet recovery code shown on the NURV credits screen.",
      "enroll-recovery-code",
    ],
    [
      "an address with another scheme",
      { token: "enr_abc", url: "ftp://cp.example.org" },
      `Enter the full address of your NURV server, for example ${DEFAULT_CONTROL_PLANE_URL}.`,
      "control-plane-url",
    ],
    [
      "an address without a scheme",
      { token: "enr_abc", url: "cp.example.org" },
      `Enter the full address of your NURV server, for example ${DEFAULT_CONTROL_PLANE_URL}.`,
      "control-plane-url",
    ],
    // A NUL would cut the text short or split it in the worker's environment.
    [
      "a token with a NUL",
      { token: "enr_abc\u0000ENROLL_TOKEN=other" },
      "The enrollment token contains a NUL character. Paste it again from the NURV download page.",
      "enroll-token",
    ],
    [
      "a recovery code with a NUL",
      { restore: true, token: "enr_abc", code: "seven\u0000words" },
      "The wallet recovery code contains a NUL character. Paste it again from the NURV credits screen.",
      "enroll-recovery-code",
    ],
    [
      "an address with a NUL",
      { token: "enr_abc", url: "https://cp.example.org/\u0000DEVICE_KEY_PATH=x" },
      `The server address contains a NUL character. Enter the full address of your NURV server, for example ${DEFAULT_CONTROL_PLANE_URL}.`,
      "control-plane-url",
    ],
  ])("stops at %s", async (_name, input, message, focused) => {
    mount(null);
    if (input.restore) setChecked("enroll-restore", true);
    setValue("enroll-token", input.token ?? "");
    setValue("enroll-recovery-code", input.code ?? "");
    if (input.url !== undefined) setValue("control-plane-url", input.url);
    submit("enroll-form");
    await settle();
    expect(text("enroll-result")).toBe(message);
    expect(document.activeElement?.id).toBe(focused);
    expect(bridge.calls).toEqual([]);
    expect(localStorage.getItem(CONTROL_PLANE_URL_KEY)).toBeNull();
    expect(field("enroll-token").value).toBe(input.token ?? "");
  });
});

describe("Enroll submission", () => {
  it("saves the default policy switched on and starts with the trimmed token", async () => {
    mount(null);
    setValue("enroll-token", "  enr_secret  ");
    setValue("control-plane-url", "  https://cp.example.org//  ");
    submit("enroll-form");
    await settle();
    expect(localStorage.getItem(CONTROL_PLANE_URL_KEY)).toBe("https://cp.example.org");
    expect(bridge.names().slice(0, 3)).toEqual(["checkWorkerSetup", "savePolicy", "spawnSidecar"]);
    expect(bridge.calls[1]?.args.policy).toEqual({
      ...DEFAULT_POLICY,
      enabled: true,
    });
    expect(spawnEnv()).toMatchObject({
      CONTROL_PLANE_URL: "https://cp.example.org",
      BACKEND: "ollama",
      OLLAMA_MODEL: "qrb5",
      ENROLL_TOKEN: "enr_secret",
    });
    expect(spawnEnv()).not.toHaveProperty("RECOVERY_CODE");
    expect(text("enroll-result")).toBe(
      'The worker is starting. Status shows "Ready for work" when the token is accepted. If it shows Error, open Diagnostics to see why, then paste a fresh token.',
    );
    expect(notices).toEqual([["success", "Enrollment started."]]);
    expect(field("enroll-token").value).toBe("");
    expect(byId("enroll-existing").hidden).toBe(false);
  });

  it("restores a wallet with the recovery code and never sends the token", async () => {
    mount(enabledPolicy);
    setChecked("enroll-restore", true);
    setValue("enroll-token", "enr_ignored");
    setValue("enroll-recovery-code", " rec_code ");
    submit("enroll-form");
    await settle();
    expect(bridge.names()).not.toContain("savePolicy");
    expect(spawnEnv()).toMatchObject({ RECOVERY_CODE: "rec_code" });
    expect(spawnEnv()).not.toHaveProperty("ENROLL_TOKEN");
    expect(text("enroll-result")).toBe(
      "The worker is starting. Your existing wallet will appear on the Credits tab after the first sync.",
    );
    expect(notices).toEqual([["success", "Wallet recovery started."]]);
    expect([field("enroll-token").value, field("enroll-recovery-code").value]).toEqual(["", ""]);
    expect(text("enroll-submit")).toBe("Restore this wallet");
  });

  it("sends the user to Setup with the reason in a notice when setup is not ready", async () => {
    mount(null);
    bridge.on("checkWorkerSetup", { ready: false, running: false });
    const tabClicks = vi.fn();
    byId("tab-setup").addEventListener("click", tabClicks);
    setValue("enroll-token", "enr_secret");
    setValue("control-plane-url", "http://10.0.0.5:8080/");
    submit("enroll-form");
    await settle();
    expect(text("enroll-result")).toBe(
      "Finish the Setup tab first so Ollama and the QRB5 model are ready, then try again.",
    );
    expect(tabClicks).toHaveBeenCalledTimes(1);
    // The Enroll panel is hidden once Setup opens: the notice carries the reason there.
    expect(notices).toEqual([
      [
        "warning",
        "Finish the Setup tab first so Ollama and the QRB5 model are ready, then try again.",
      ],
    ]);
    expect(localStorage.getItem(CONTROL_PLANE_URL_KEY)).toBe("http://10.0.0.5:8080");
    expect(bridge.names()).toEqual(["checkWorkerSetup"]);
    expect(field("enroll-token").value).toBe("");
    expect(byId<HTMLButtonElement>("enroll-submit").disabled).toBe(false);
  });

  it("changes nothing while contribution is turned off", async () => {
    mount({ ...DEFAULT_POLICY, enabled: false });
    setValue("enroll-token", "enr_secret");
    submit("enroll-form");
    await settle();
    expect(text("enroll-result")).toBe(
      "Contribution is turned off in Limits. Turn it on there, then try again.",
    );
    expect(bridge.names()).toEqual(["checkWorkerSetup"]);
    expect(field("enroll-token").value).toBe("");
  });

  it.each([
    [
      "enroll",
      "The worker did not start, so the token was not used. Fix the message above, then paste a fresh token.",
    ],
    [
      "restore",
      "The worker did not start, so the recovery code was not used. Fix the message above, then try again.",
    ],
  ])("explains a start refused by the gate in %s mode", async (mode, result) => {
    mount(enabledPolicy);
    bridge.fail("spawnSidecar", {
      code: "OUTSIDE_ACTIVE_HOURS",
      message: "outside",
    });
    setChecked("enroll-restore", mode === "restore");
    setValue(mode === "restore" ? "enroll-recovery-code" : "enroll-token", "secret");
    submit("enroll-form");
    await settle();
    expect(text("enroll-result")).toBe(result);
    expect(notices.map(([kind]) => kind)).toEqual(["warning"]);
  });

  it.each([
    [
      "enroll",
      "Enrollment failed: The worker executable was not found.",
      "Enrollment failed. Read the message on the Enroll screen.",
    ],
    [
      "restore",
      "Wallet recovery failed: The worker executable was not found.",
      "Wallet recovery failed. Read the message on the Enroll screen.",
    ],
  ])("reports a failed start in %s mode", async (mode, result, notice) => {
    mount(enabledPolicy);
    bridge.fail("spawnSidecar", {
      code: "SIDECAR_NOT_FOUND",
      message: "The worker executable was not found.",
    });
    setChecked("enroll-restore", mode === "restore");
    setValue(mode === "restore" ? "enroll-recovery-code" : "enroll-token", "secret");
    submit("enroll-form");
    await settle();
    expect(text("enroll-result")).toBe(result);
    expect(notices).toEqual([["error", notice]]);
    expect([field("enroll-token").value, field("enroll-recovery-code").value]).toEqual(["", ""]);
  });

  it("shows the submission in progress and ignores a second one", async () => {
    mount(enabledPolicy);
    const check = deferred<unknown>();
    bridge.on("checkWorkerSetup", () => check.promise);
    setValue("enroll-token", "enr_secret");
    submit("enroll-form");
    await settle();
    expect(byId<HTMLButtonElement>("enroll-submit").disabled).toBe(true);
    expect(text("enroll-submit")).toBe("Enrolling…");
    expect(text("enroll-result")).toBe("Enrolling this computer…");
    submit("enroll-form");
    await settle();
    check.resolve({ ready: true, running: false });
    await settle();
    expect(bridge.names().filter((name) => name === "checkWorkerSetup")).toHaveLength(1);
    expect(text("enroll-submit")).toBe("Enroll this computer");
  });
});
