// The Diagnostics screen: builds the redacted support bundle, shows it and downloads it.
import "../styles/diagnostics.css";
import { diagnosticsFileName, downloadText } from "../diagnostics/file";
import { errorMessage } from "../errors";
import { requireElement } from "../frame/dom";
import type { WorkerStore } from "../store";

export const DIAGNOSTICS_TEXTS = {
  build: "Create diagnostics file",
  collecting: "Collecting…",
  collectingStatus: "Collecting the latest log lines…",
  created: "Diagnostics file created. Review the preview before sharing it.",
  createdNotice: "Diagnostics file created.",
  failed: "Could not create diagnostics: ",
  failedNotice: "Could not create the diagnostics file.",
  nothingToCopy: "Create a diagnostics file first.",
  copied: "Copied to the clipboard.",
  copyBlocked: "Copying is blocked here. The text is selected — press Ctrl+C.",
} as const;

export function mountDiagnosticsScreen(store: WorkerStore): void {
  const buildButton = requireElement<HTMLButtonElement>(document, "#diagnostics-build");
  const copyButton = requireElement<HTMLButtonElement>(document, "#diagnostics-copy");
  const statusLine = requireElement<HTMLElement>(document, "#diagnostics-status");
  const preview = requireElement<HTMLTextAreaElement>(document, "#diagnostics-preview");

  buildButton.addEventListener("click", async () => {
    if (buildButton.disabled) return;
    buildButton.disabled = true;
    buildButton.textContent = DIAGNOSTICS_TEXTS.collecting;
    statusLine.textContent = DIAGNOSTICS_TEXTS.collectingStatus;
    try {
      const text = JSON.stringify(await store.buildDiagnostics(), null, 2);
      preview.value = text;
      downloadText(diagnosticsFileName(new Date()), text);
      statusLine.textContent = DIAGNOSTICS_TEXTS.created;
      store.notify("success", DIAGNOSTICS_TEXTS.createdNotice);
    } catch (failure) {
      statusLine.textContent = DIAGNOSTICS_TEXTS.failed + errorMessage(failure);
      store.notify("error", DIAGNOSTICS_TEXTS.failedNotice);
    } finally {
      buildButton.disabled = false;
      buildButton.textContent = DIAGNOSTICS_TEXTS.build;
    }
  });

  copyButton.addEventListener("click", async () => {
    if (preview.value === "") {
      statusLine.textContent = DIAGNOSTICS_TEXTS.nothingToCopy;
      return;
    }
    try {
      const clipboard = navigator.clipboard;
      if (clipboard === undefined || typeof clipboard.writeText !== "function") {
        throw new Error("no clipboard");
      }
      await clipboard.writeText(preview.value);
      statusLine.textContent = DIAGNOSTICS_TEXTS.copied;
    } catch {
      preview.focus();
      preview.select();
      statusLine.textContent = DIAGNOSTICS_TEXTS.copyBlocked;
    }
  });
}
