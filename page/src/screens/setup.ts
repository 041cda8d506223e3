// The Setup screen: checks for the model runtime and its model, and runs their installation.
import { commands } from "../commands";
import { errorMessage } from "../errors";
import type { WorkerStore } from "../store";
import type { SetupStatus } from "../types";
import { requireElement } from "../frame/dom";
import { SETUP_DONE_NOTICE, setupView } from "./setup-rules";

export const SETUP_PROGRESS_MS = 1_000;

export function mountSetupScreen(store: WorkerStore): void {
  const stateLine = requireElement<HTMLElement>(document, "#setup-state");
  const message = requireElement<HTMLElement>(document, "#setup-message");
  const errorLine = requireElement<HTMLElement>(document, "#setup-error");
  const progress = requireElement<HTMLProgressElement>(document, "#setup-progress");
  const progressText = requireElement<HTMLElement>(document, "#setup-progress-text");
  const engine = requireElement<HTMLElement>(document, "#setup-engine");
  const model = requireElement<HTMLElement>(document, "#setup-model");
  const path = requireElement<HTMLElement>(document, "#setup-path");
  const startButton = requireElement<HTMLButtonElement>(document, "#setup-start");
  const cancelButton = requireElement<HTMLButtonElement>(document, "#setup-cancel");
  const refreshButton = requireElement<HTMLButtonElement>(document, "#setup-refresh");
  const continueButton = requireElement<HTMLButtonElement>(document, "#setup-continue");
  const enrollTab = requireElement<HTMLElement>(document, "#tab-enroll");

  let progressTimer: ReturnType<typeof setTimeout> | undefined;
  let wasDone = false;

  const showError = (text: string) => {
    errorLine.textContent = text;
    errorLine.hidden = false;
  };

  const render = (record: SetupStatus) => {
    const view = setupView(record);
    stateLine.dataset.state = view.dataState;
    stateLine.textContent = view.stateText;
    message.textContent = view.message;
    errorLine.textContent = view.error ?? "";
    errorLine.hidden = view.error === null;
    engine.textContent = view.engine;
    model.textContent = view.model;
    path.textContent = view.path ?? "";
    path.hidden = view.path === null;

    if (view.progress.kind === "bar") {
      progress.max = view.progress.max;
      progress.value = view.progress.value;
      progress.hidden = false;
    } else {
      // A progress bar without a value is indeterminate.
      progress.removeAttribute("value");
      progress.hidden = view.progress.kind === "hidden";
    }
    progressText.textContent = view.progressText;

    startButton.hidden = view.startHidden;
    cancelButton.hidden = view.cancelHidden;
    refreshButton.disabled = view.refreshDisabled;
    continueButton.hidden = view.continueHidden;

    if (view.done && !wasDone) store.notify("success", SETUP_DONE_NOTICE);
    wasDone = view.done;

    clearTimeout(progressTimer);
    progressTimer = record.running ? setTimeout(fetchProgress, SETUP_PROGRESS_MS) : undefined;
  };

  async function fetchProgress(): Promise<void> {
    try {
      render(await commands.workerSetupStatus());
    } catch (failure) {
      showError(`Could not read setup progress: ${errorMessage(failure)}`);
    }
  }

  const checkComputer = async () => {
    refreshButton.disabled = true;
    try {
      render(await commands.checkWorkerSetup());
    } catch (failure) {
      showError(`Could not check this computer: ${errorMessage(failure)}`);
    } finally {
      refreshButton.disabled = false;
    }
  };

  startButton.addEventListener("click", async () => {
    startButton.disabled = true;
    errorLine.hidden = true;
    try {
      let started = false;
      try {
        await commands.startWorkerSetup();
        started = true;
      } catch (failure) {
        showError(errorMessage(failure));
      }
      if (started) await fetchProgress();
    } finally {
      startButton.disabled = false;
    }
  });
  cancelButton.addEventListener("click", () => {
    commands.cancelWorkerSetup().catch((failure: unknown) => showError(errorMessage(failure)));
  });
  refreshButton.addEventListener("click", () => void checkComputer());
  continueButton.addEventListener("click", () => enrollTab.click());

  void checkComputer();
}
