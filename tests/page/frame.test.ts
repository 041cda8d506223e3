import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { allElements, requireElement } from "../../page/src/frame/dom";
import { createNoticeLine, legacyWalletNotice } from "../../page/src/frame/notices";
import { stateLabel } from "../../page/src/frame/state-label";
import { startStatusTimer } from "../../page/src/frame/status-timer";
import { PANEL_SHOWN_EVENT, setupTabs } from "../../page/src/frame/tabs";
import { loadPageDocument } from "./helpers/page-document";

const LEGACY =
  "NURV could not copy your Tarnek wallet. Your existing wallet is still in use; do not uninstall Tarnek Worker until the copy succeeds.";

describe("notices", () => {
  let line: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    line = document.createElement("p");
    line.hidden = true;
  });
  afterEach(() => vi.useRealTimers());

  it("hides a non-error notice after 8 seconds; a later notice restarts the wait", () => {
    const { showNotice } = createNoticeLine(line);
    showNotice("success", "Saved.");
    expect([line.hidden, line.textContent, line.dataset.kind]).toEqual([
      false,
      "Saved.",
      "success",
    ]);
    vi.advanceTimersByTime(7_000);
    showNotice("info", "Paused.");
    vi.advanceTimersByTime(7_999);
    expect([line.hidden, line.textContent, line.dataset.kind]).toEqual([false, "Paused.", "info"]);
    vi.advanceTimersByTime(1);
    expect(line.hidden).toBe(true);
  });

  it("keeps an error notice until the next notice, and an error cancels a pending hide", () => {
    const { showNotice } = createNoticeLine(line);
    showNotice("warning", "Careful.");
    showNotice("error", "Failed.");
    vi.advanceTimersByTime(60_000);
    expect([line.hidden, line.textContent, line.dataset.kind]).toEqual([false, "Failed.", "error"]);
  });

  it("puts the sticky text in front of every later notice, coloured warning or error", () => {
    const { showNotice, showStickyNotice } = createNoticeLine(line);
    showNotice("info", "Booting.");
    showStickyNotice("warning", "Sticky.");
    vi.advanceTimersByTime(60_000);
    expect([line.hidden, line.textContent, line.dataset.kind]).toEqual([
      false,
      "Sticky.",
      "warning",
    ]);

    showNotice("success", "Saved.");
    vi.advanceTimersByTime(60_000);
    expect([line.hidden, line.textContent, line.dataset.kind]).toEqual([
      false,
      "Sticky. Saved.",
      "warning",
    ]);

    showNotice("error", "Failed.");
    expect([line.textContent, line.dataset.kind]).toEqual(["Sticky. Failed.", "error"]);
  });

  it.each([
    [{ path: "x", legacyFallback: false, warning: "ignored" }, null],
    [
      { path: "x", legacyFallback: true, warning: null },
      `${LEGACY} Close Tarnek Worker and restart NURV to retry.`,
    ],
    [
      { path: "x", legacyFallback: true, warning: "   " },
      `${LEGACY} Close Tarnek Worker and restart NURV to retry.`,
    ],
    [
      {
        path: "x",
        legacyFallback: true,
        warning: "  cannot copy device-key.json: locked \n",
      },
      `${LEGACY} cannot copy device-key.json: locked`,
    ],
  ])("legacyWalletNotice(%j)", (status, expected) => {
    expect(legacyWalletNotice(status)).toBe(expected);
  });
});

describe("tabs", () => {
  let doc: Document;
  const tab = (name: string) => requireElement(doc, `#tab-${name}`);
  const selected = () =>
    allElements(doc, '[role="tab"]')
      .filter((t) => t.getAttribute("aria-selected") === "true")
      .map((t) => t.id);
  const visiblePanels = () =>
    allElements(doc, '[role="tabpanel"]')
      .filter((p) => !p.hidden)
      .map((p) => p.id);
  const press = (target: HTMLElement, key: string) => {
    const event = new KeyboardEvent("keydown", {
      key,
      bubbles: true,
      cancelable: true,
    });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  beforeEach(() => {
    doc = loadPageDocument();
    setupTabs("status", doc);
  });

  it("opens the given tab with a roving tab index, without taking the focus", () => {
    expect(selected()).toEqual(["tab-status"]);
    expect(visiblePanels()).toEqual(["panel-status"]);
    expect(allElements(doc, '[role="tab"]').map((t) => t.tabIndex)).toEqual([
      -1, -1, -1, 0, -1, -1, -1,
    ]);
    expect(doc.activeElement).toBe(doc.body);
  });

  it.each([
    ["setup", "ArrowLeft", "diagnostics"],
    ["diagnostics", "ArrowRight", "setup"],
    ["limits", "ArrowRight", "status"],
    ["limits", "ArrowLeft", "enroll"],
    ["chat", "Home", "setup"],
    ["enroll", "End", "diagnostics"],
  ])("on %s, %s selects and focuses %s", (from, key, to) => {
    tab(from).click();
    expect(press(tab(from), key)).toBe(true);
    expect(selected()).toEqual([`tab-${to}`]);
    expect(visiblePanels()).toEqual([`panel-${to}`]);
    expect(doc.activeElement).toBe(tab(to));
    expect(tab(to).tabIndex).toBe(0);
  });

  it("tells a panel each time it is shown, not while it stays shown", () => {
    const shown: string[] = [];
    for (const panel of allElements(doc, '[role="tabpanel"]')) {
      panel.addEventListener(PANEL_SHOWN_EVENT, () => shown.push(panel.id));
    }
    tab("limits").click();
    tab("limits").click();
    press(tab("limits"), "ArrowRight");
    press(tab("status"), "ArrowLeft");
    expect(shown).toEqual(["panel-limits", "panel-status", "panel-limits"]);
  });

  it("leaves other keys alone and selects on click without focusing", () => {
    expect(press(tab("status"), "ArrowDown")).toBe(false);
    expect(press(tab("status"), "Enter")).toBe(false);
    expect(selected()).toEqual(["tab-status"]);
    tab("credits").click();
    expect(selected()).toEqual(["tab-credits"]);
    expect(visiblePanels()).toEqual(["panel-credits"]);
    expect(doc.activeElement).toBe(doc.body);
  });
});

describe("status timer", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("refreshes every 2 seconds, but not while the document is hidden", () => {
    vi.useFakeTimers();
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const store = { refreshStatus: vi.fn(() => Promise.resolve()) };
    const timer = startStatusTimer(store, document);

    vi.advanceTimersByTime(1_999);
    expect(store.refreshStatus).toHaveBeenCalledTimes(0);
    vi.advanceTimersByTime(1);
    expect(store.refreshStatus).toHaveBeenCalledTimes(1);

    visibility = "hidden";
    vi.advanceTimersByTime(10_000);
    expect(store.refreshStatus).toHaveBeenCalledTimes(1);

    visibility = "visible";
    vi.advanceTimersByTime(2_000);
    expect(store.refreshStatus).toHaveBeenCalledTimes(2);
    clearInterval(timer);
  });
});

describe("element look-up", () => {
  it("names the missing selector", () => {
    const root = document.createElement("div");
    root.innerHTML = '<p class="a"></p><p class="a"></p>';
    expect(() => requireElement(root, "#setup-state")).toThrow(
      new Error("NURV Worker UI is missing #setup-state"),
    );
    expect(allElements(root, ".a")).toHaveLength(2);
  });
});

describe("stateLabel", () => {
  it.each([
    ["DOWN", "Stopped"],
    ["STARTING", "Starting…"],
    ["PAUSED", "Paused"],
    ["ERROR", "Error"],
    ["IDLE", "Ready for work"],
    ["RESERVED", "Assigned"],
    ["LOADING", "Loading model"],
    ["EXECUTING", "Working"],
    ["RUNNING", "RUNNING"],
    ["toString", "toString"],
  ])("%s is %s", (state, label) => {
    expect(stateLabel(state)).toBe(label);
  });
});
