// Start-up: read the data folder and the saved policy, create the store, mount the screens,
// wire the header chip and the tabs, then keep the status fresh.
import { commands } from "../commands";
import { loadControlPlaneUrl } from "../control-plane";
import { errorMessage } from "../errors";
import { normalizePolicy } from "../policy";
import * as availableScreens from "../screens";
import { SCREEN_MOUNT_ORDER, type ScreenMounts } from "../screens/types";
import { WorkerStore } from "../store";
import type { Policy } from "../types";
import { requireElement, setAttr, setHidden, setText } from "./dom";
import { createNoticeLine, legacyWalletNotice } from "./notices";
import { stateLabel } from "./state-label";
import { startStatusTimer } from "./status-timer";
import { setupTabs } from "./tabs";

export const BOOT_ERROR_PREFIX = "NURV Worker could not start its screens: ";

export interface BootOptions {
  /** The document holding the frame; the page's own by default. */
  doc?: Document;
  /** The screens' mount functions; the ones exported by ../screens by default. */
  screens?: ScreenMounts;
}

function showBootError(doc: Document, failure: unknown): void {
  const line = doc.getElementById("boot-error");
  const text = BOOT_ERROR_PREFIX + errorMessage(failure);
  if (line === null) {
    console.error(text, failure);
    return;
  }
  line.textContent = text;
  line.hidden = false;
}

/** Runs once when the page has loaded. Answers the store, or null when start-up failed. */
export async function boot(options: BootOptions = {}): Promise<WorkerStore | null> {
  const doc = options.doc ?? document;
  const screens: ScreenMounts = options.screens ?? availableScreens;
  try {
    const dataDirLine = requireElement(doc, "#data-dir");
    const chip = requireElement(doc, "#app-state-chip");
    const notices = createNoticeLine(requireElement(doc, "#notice"));

    let dataDir = await commands.dataDir();
    dataDirLine.textContent = dataDir;

    try {
      const folder = await commands.dataDirStatus();
      dataDir = folder.path;
      dataDirLine.textContent = dataDir;
      const legacy = legacyWalletNotice(folder);
      if (legacy !== null) notices.showStickyNotice("warning", legacy);
    } catch (failure) {
      notices.showNotice(
        "warning",
        "The wallet folder could not be checked: " + errorMessage(failure),
      );
    }

    let initialPolicy: Policy | null = null;
    try {
      const answer = await commands.loadPolicy();
      initialPolicy = answer === null ? null : normalizePolicy(answer);
    } catch (failure) {
      notices.showNotice("warning", "Saved limits could not be read: " + errorMessage(failure));
    }

    const store = new WorkerStore({
      dataDir,
      initialPolicy,
      controlPlaneUrl: loadControlPlaneUrl(),
      notify: notices.showNotice,
    });

    for (const name of SCREEN_MOUNT_ORDER) screens[name]?.(store);

    store.subscribe(({ status }) => {
      const state = status?.state ?? "DOWN";
      setText(chip, stateLabel(state));
      setAttr(chip, "data-state", state);
      setHidden(chip, false);
    });

    setupTabs(initialPolicy === null ? "setup" : "status", doc);
    await store.refreshStatus();
    startStatusTimer(store, doc);
    return store;
  } catch (failure) {
    showBootError(doc, failure);
    return null;
  }
}
