import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { diagnosticsFileName, downloadText } from "../../page/src/diagnostics/file";
import { mountDiagnosticsScreen } from "../../page/src/screens/diagnostics";
import type { WorkerStore } from "../../page/src/store";
import type { ControlStatus } from "../../page/src/types";
import { deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import { loadPageDocument } from "./helpers/page-document";
import { createTestStore } from "./helpers/store";

const HEX64 = "0123456789abcdef".repeat(4);
const DATA_DIR = "C:\\Users\\ada\\AppData\\Roaming\\NURV";

const CONTROL: ControlStatus = {
  id: "sidecar-2",
  state: "RUNNING",
  restarts: 1,
  attempts: 2,
  pid: 4242,
  lastError: "exit code 1",
  logPath: "C:\\NURV\\logs\\sidecar-1700000000000-2.log",
};

const STATUS = {
  state: "EXECUTING",
  jobId: "job-9",
  jobsCompleted: 3,
  tokensProduced: 1_200,
  uptimeMs: 65_000,
  restarts: 1,
  lastError: "ignored",
  wallet: {
    currency: "NURV",
    spendable: false,
    beta: true,
    balanceUnits: 1,
    todayEarnedUnits: 1,
    lifetimeEarnedUnits: 1,
    recent: [],
  },
};

const utf8Bytes = (text: string) => Buffer.byteLength(text, "utf8");
/** The last `count` bytes of a text's UTF-8 form, as readLogTail answers them. */
const lastBytes = (text: string, count: number) =>
  Buffer.from(text, "utf8").subarray(-count).toString("utf8");

let bridge: FakeBridge;
let store: WorkerStore;
let notify: ReturnType<typeof createTestStore>["notify"];

beforeEach(() => {
  bridge = installFakeBridge();
  ({ store, notify } = createTestStore({ dataDir: DATA_DIR }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__NURV__;
});

describe("buildDiagnostics", () => {
  it("carries the profile, the redacted log tail and the saved policy as loaded", async () => {
    vi.useFakeTimers({ now: new Date("2025-01-02T03:04:05.678Z"), toFake: ["Date"] });
    bridge.on("sidecarStatus", STATUS);
    bridge.on("coreStatus", CONTROL);
    await store.refreshStatus();
    bridge.on("coreStatus", { ...CONTROL, attempts: 3, pid: null });
    bridge.on("loadPolicy", { enabled: true, backend: "ollama", apiKey: "k", extra: "x" });
    bridge.on(
      "readLogTail",
      `started\nAuthorization: Bearer ${HEX64}\nSIDECAR_STATUS_TOKEN=${HEX64}\n`,
    );
    bridge.calls.length = 0;

    const bundle = await store.buildDiagnostics();

    expect(bridge.calls).toEqual([
      { cmd: "loadPolicy", args: {} },
      { cmd: "coreStatus", args: {} },
      { cmd: "readLogTail", args: { path: CONTROL.logPath, maxBytes: 65_536 } },
    ]);
    expect(JSON.stringify(bundle, null, 2)).toBe(
      JSON.stringify(
        {
          profile: {
            app: "NURV Worker",
            version: "0.1.0",
            generatedAt: "2025-01-02T03:04:05.678Z",
            dataDir: DATA_DIR,
            platform: navigator.userAgent,
            status: {
              state: "EXECUTING",
              jobId: "job-9",
              model: null,
              jobsCompleted: 3,
              tokensProduced: 1_200,
              uptimeMs: 65_000,
              restarts: 1,
            },
            supervisor: { id: "sidecar-2", state: "RUNNING", restarts: 1, attempts: 3, pid: null },
          },
          logTail: "started\nAuthorization: Bearer [redacted]\nSIDECAR_STATUS_TOKEN=[redacted]\n",
          policy: { enabled: true, backend: "ollama", apiKey: "[redacted]", extra: "x" },
        },
        null,
        2,
      ),
    );
  });

  it("with no supervisor: no status, no supervisor, an empty log and no log request", async () => {
    bridge.on("coreStatus", null);
    bridge.on("loadPolicy", null);
    const bundle = await store.buildDiagnostics();
    expect(bundle).toMatchObject({
      profile: { status: null, supervisor: null, dataDir: DATA_DIR },
      logTail: "",
      policy: null,
    });
    expect(bridge.names()).not.toContain("readLogTail");
  });

  it("stands in for failed commands: no policy, the last supervisor, a sentence for the log", async () => {
    bridge.on("sidecarStatus", STATUS);
    bridge.on("coreStatus", CONTROL);
    await store.refreshStatus();
    bridge.fail("loadPolicy", { code: "POLICY_INVALID", message: "bad json" });
    bridge.fail("coreStatus", "command coreStatus not found");
    bridge.fail("readLogTail", { code: "LOG_READ", message: `cannot read Bearer ${HEX64}: gone` });

    const bundle = await store.buildDiagnostics();

    expect(bundle.policy).toBeNull();
    expect(bundle.profile).toMatchObject({
      supervisor: { id: "sidecar-2", attempts: 2, pid: 4242 },
    });
    expect(bundle.logTail).toBe(
      "(the latest worker log could not be read: cannot read Bearer [redacted]: gone)",
    );
  });

  it.each([
    { name: "removes the rest of a key block that the log tail starts inside", prefix: "" },
    {
      name: "removes the rest of a key block whose lines carry a logger's tag",
      prefix: "[worker] ",
    },
  ])("$name", async ({ prefix }) => {
    // A log longer than the tail: a key block of 20 lines, then enough lines that the last
    // 64 KiB begin inside the block's first line.
    const keyLines = Array.from({ length: 20 }, (_, i) => `${prefix}${`${i}`.padStart(64, "Q")}`);
    const endMarker = `${prefix}-----END PRIVATE KEY-----`;
    const blockAfterFirstLine = `\n${keyLines.slice(1).join("\n")}\n${endMarker}\n`;
    const after = "worker heartbeat ok\n".repeat(
      Math.floor((65_536 - blockAfterFirstLine.length - 30) / 20),
    );
    const log = `worker up\n${prefix}-----BEGIN PRIVATE KEY-----\n${keyLines[0]}${blockAfterFirstLine}${after}`;
    bridge.on("coreStatus", CONTROL);
    bridge.on("readLogTail", ({ maxBytes }: { maxBytes: number }) => log.slice(-maxBytes));

    const { logTail } = await store.buildDiagnostics();

    // The tail read starts part-way through the first key line.
    const tail = log.slice(-65_536);
    const firstLine = tail.slice(0, tail.indexOf("\n"));
    expect(firstLine.length).toBeGreaterThan(0);
    expect(firstLine.length).toBeLessThan(keyLines[0]!.length);
    expect(keyLines[0]?.endsWith(firstLine)).toBe(true);
    expect(logTail).toBe(`${prefix}[redacted private key]\n${after}`);
  });

  it("drops a cut tail with no line feed at all", async () => {
    // One line longer than the tail, whose last 64 KiB hold a value without its name.
    const log = `worker up\nRECOVERY_CODE=${"amber-falcon-river-".repeat(4_000)}`;
    bridge.on("coreStatus", CONTROL);
    bridge.on("readLogTail", ({ maxBytes }: { maxBytes: number }) => lastBytes(log, maxBytes));
    expect(lastBytes(log, 65_536)).not.toContain("\n");

    expect((await store.buildDiagnostics()).logTail).toBe("");
  });

  // A log longer than the tail, whose last 64 KiB begin inside a secret: the tail's first,
  // partial line goes whole. The tail is counted in bytes of UTF-8.
  it.each([
    {
      name: "an enrolment token cut after its prefix",
      line: "enrolling enr_Q7sXk29LmPz0 now",
      cutAfter: "enr_",
    },
    {
      name: "a secret variable cut inside its name",
      line: "env RECOVERY_CODE=amber-falcon-river set",
      cutAfter: "env REC",
    },
    {
      name: "a line with letters of two bytes",
      line: "für Jürgen: enr_Q7sXk29LmPz0 würde gelten",
      cutAfter: "enr_",
    },
  ])("drops the partial first line of a cut tail: $name", async ({ line, cutAfter }) => {
    const head = line.slice(line.indexOf(cutAfter) + cutAfter.length);
    const rest = "worker heartbeat ok\n".repeat(3_300).slice(-(65_535 - utf8Bytes(head)));
    const log = `worker up\n${line}\n${rest}`;
    bridge.on("coreStatus", CONTROL);
    bridge.on("readLogTail", ({ maxBytes }: { maxBytes: number }) => lastBytes(log, maxBytes));
    expect(lastBytes(log, 65_536)).toBe(`${head}\n${rest}`);

    expect((await store.buildDiagnostics()).logTail).toBe(rest);
  });

  it("keeps the first line of a log that fits in the tail", async () => {
    const log = `Größe ok ${"worker heartbeat ok\n".repeat(3_276)}end\n`;
    expect(utf8Bytes(log)).toBe(65_535);
    bridge.on("coreStatus", CONTROL);
    bridge.on("readLogTail", ({ maxBytes }: { maxBytes: number }) => lastBytes(log, maxBytes));
    expect((await store.buildDiagnostics()).logTail).toBe(log);
  });

  it("asks for the policy and the supervisor together, then for the log", async () => {
    const policy = deferred<unknown>();
    bridge.on("loadPolicy", () => policy.promise);
    bridge.on("coreStatus", CONTROL);
    bridge.on("readLogTail", "log");
    const pending = store.buildDiagnostics();
    await Promise.resolve();
    expect(bridge.names()).toEqual(["loadPolicy", "coreStatus"]);
    policy.resolve(null);
    expect((await pending).logTail).toBe("log");
  });
});

describe("diagnosticsFileName", () => {
  it.each([
    ["2025-01-02T03:04:05.678Z", "nurv-worker-diagnostics-2025-01-02T03-04-05-678Z.json"],
    ["1999-12-31T23:59:59.000Z", "nurv-worker-diagnostics-1999-12-31T23-59-59-000Z.json"],
    ["2025-06-01T12:00:00+02:00", "nurv-worker-diagnostics-2025-06-01T10-00-00-000Z.json"],
  ])("%s", (time, name) => {
    expect(diagnosticsFileName(new Date(time))).toBe(name);
  });
});

describe("downloadText", () => {
  it("clicks a temporary link to a JSON file and releases its address on the next turn", async () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return "blob:nurv/1";
    });
    URL.revokeObjectURL = vi.fn();
    const clicked: { href: string; download: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicked.push({ href: this.href, download: this.download, attached: this.isConnected });
    });

    downloadText("bundle.json", '{"a":1}');

    expect(clicked).toEqual([{ href: "blob:nurv/1", download: "bundle.json", attached: true }]);
    expect(document.querySelector("a")).toBeNull();
    expect(blobs[0]?.type).toBe("application/json");
    expect(await blobs[0]?.text()).toBe('{"a":1}');
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:nurv/1");
  });
});

describe("the Diagnostics panel", () => {
  const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  let downloads: string[];

  beforeEach(() => {
    loadPageDocument();
    downloads = [];
    URL.createObjectURL = vi.fn(() => "blob:nurv/1");
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      downloads.push(this.download);
    });
    mountDiagnosticsScreen(store);
  });

  function setClipboard(clipboard: unknown): void {
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: clipboard });
  }

  it("builds the file, shows it, downloads it and tells the user", async () => {
    const policy = deferred<unknown>();
    bridge.on("loadPolicy", () => policy.promise);
    const button = el<HTMLButtonElement>("diagnostics-build");
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Collecting…");
    expect(el("diagnostics-status").textContent).toBe("Collecting the latest log lines…");

    policy.resolve({ enabled: false, token: "t" });
    await settle();
    const preview = el<HTMLTextAreaElement>("diagnostics-preview").value;
    expect(JSON.parse(preview).policy).toEqual({ enabled: false, token: "[redacted]" });
    expect(preview).toContain('\n  "profile": {\n    "app": "NURV Worker",');
    expect(downloads).toHaveLength(1);
    expect(downloads[0]).toMatch(
      /^nurv-worker-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/,
    );
    expect(el("diagnostics-status").textContent).toBe(
      "Diagnostics file created. Review the preview before sharing it.",
    );
    expect(notify).toHaveBeenCalledWith("success", "Diagnostics file created.");
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe("Create diagnostics file");
  });

  it("reports a failed bundle and makes the button usable again", async () => {
    vi.spyOn(store, "buildDiagnostics").mockRejectedValue(new Error("out of memory"));
    el("diagnostics-build").click();
    await settle();
    expect(el("diagnostics-status").textContent).toBe(
      "Could not create diagnostics: out of memory",
    );
    expect(notify).toHaveBeenCalledWith("error", "Could not create the diagnostics file.");
    expect(el<HTMLButtonElement>("diagnostics-build").disabled).toBe(false);
    expect(downloads).toEqual([]);
  });

  it("asks for a file before copying", async () => {
    el("diagnostics-copy").click();
    await settle();
    expect(el("diagnostics-status").textContent).toBe("Create a diagnostics file first.");
  });

  it.each([
    ["copies the preview", { writeText: () => Promise.resolve() }, "Copied to the clipboard."],
    [
      "selects the preview when copying fails",
      { writeText: () => Promise.reject(new Error("denied")) },
      "Copying is blocked here. The text is selected — press Ctrl+C.",
    ],
    [
      "selects the preview without a clipboard",
      undefined,
      "Copying is blocked here. The text is selected — press Ctrl+C.",
    ],
  ])("%s", async (_name, clipboard, outcome) => {
    const writeText = clipboard ? vi.fn(clipboard.writeText) : undefined;
    setClipboard(writeText ? { writeText } : undefined);
    const preview = el<HTMLTextAreaElement>("diagnostics-preview");
    preview.value = '{"a": 1}';
    el("diagnostics-copy").click();
    await settle();
    expect(el("diagnostics-status").textContent).toBe(outcome);
    if (writeText) expect(writeText).toHaveBeenCalledWith('{"a": 1}');
    const selected = outcome.startsWith("Copying is blocked");
    expect(preview.selectionEnd - preview.selectionStart).toBe(selected ? preview.value.length : 0);
    setClipboard(undefined);
  });
});
