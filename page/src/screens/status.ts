// The Status screen: live worker state, counters and the start/pause/resume/stop/revoke buttons.
import { errorMessage } from "../errors";
import type { StoreSnapshot, WorkerStore } from "../store";
import { requireElement, setAttr, setDisabled, setHidden, setText } from "../frame/dom";
import { stateLabel } from "../frame/state-label";
import {
  firstErrorText,
  formatCount,
  formatDuration,
  stateHint,
  statusButtonRules,
} from "./status-rules";

export { formatDuration } from "./status-rules";

export function mountStatusScreen(store: WorkerStore): void {
  const stateLine = requireElement<HTMLElement>(document, "#status-state");
  const hint = requireElement<HTMLElement>(document, "#status-hint");
  const job = requireElement<HTMLElement>(document, "#status-job");
  const model = requireElement<HTMLElement>(document, "#status-model");
  const uptime = requireElement<HTMLElement>(document, "#status-uptime");
  const restarts = requireElement<HTMLElement>(document, "#status-restarts");
  const jobs = requireElement<HTMLElement>(document, "#status-jobs");
  const tokens = requireElement<HTMLElement>(document, "#status-tokens");
  const errorLine = requireElement<HTMLElement>(document, "#status-error");
  const startButton = requireElement<HTMLButtonElement>(document, "#status-start");
  const pauseButton = requireElement<HTMLButtonElement>(document, "#status-pause");
  const resumeButton = requireElement<HTMLButtonElement>(document, "#status-resume");
  const stopButton = requireElement<HTMLButtonElement>(document, "#status-stop");
  const revokeButton = requireElement<HTMLButtonElement>(document, "#status-revoke");
  const dialog = requireElement<HTMLDialogElement>(document, "#revoke-dialog");
  const confirmButton = requireElement<HTMLButtonElement>(document, "#revoke-confirm");

  // Buttons whose action is still running stay disabled whatever the renders in between say.
  const busy = new Set<HTMLButtonElement>();
  let startDisabledByRule = false;

  const runAction = async (button: HTMLButtonElement, operation: () => Promise<unknown>) => {
    busy.add(button);
    button.disabled = true;
    try {
      await operation();
    } catch (failure) {
      store.notify("error", `Could not update the worker: ${errorMessage(failure)}`);
      await store.refreshStatus();
    } finally {
      busy.delete(button);
      button.disabled = button === startButton ? startDisabledByRule : false;
    }
  };

  const render = ({ status, control, error }: StoreSnapshot) => {
    const state = status?.state ?? "DOWN";
    const policy = store.policy;
    const turnedOff = policy !== null && policy.enabled === false;

    setText(stateLine, stateLabel(state));
    setAttr(stateLine, "data-state", state);
    setText(hint, stateHint(state, turnedOff));

    setText(job, status?.jobId ?? "—");
    setText(model, status?.model ?? "—");
    setText(uptime, formatDuration(status?.uptimeMs ?? 0));
    setText(restarts, String(status?.restarts ?? control?.restarts ?? 0));
    setText(jobs, formatCount(status?.jobsCompleted));
    setText(tokens, formatCount(status?.tokensProduced));

    const errorText = firstErrorText(error, status?.lastError, control?.lastError);
    setText(errorLine, errorText ?? "");
    setHidden(errorLine, errorText === null);

    const rules = statusButtonRules(state, turnedOff);
    startDisabledByRule = rules.startDisabled;
    setHidden(startButton, !rules.startVisible);
    setDisabled(startButton, rules.startDisabled || busy.has(startButton));
    setHidden(pauseButton, !rules.pauseVisible);
    setHidden(resumeButton, !rules.resumeVisible);
    setHidden(stopButton, !rules.stopVisible);
  };

  startButton.addEventListener("click", () => {
    void runAction(startButton, async () => {
      if (await store.startWithEnv()) store.notify("success", "The worker is starting.");
    });
  });
  pauseButton.addEventListener("click", () => void runAction(pauseButton, () => store.pause()));
  resumeButton.addEventListener("click", () => void runAction(resumeButton, () => store.resume()));
  stopButton.addEventListener("click", () => void runAction(stopButton, () => store.stop()));
  revokeButton.addEventListener("click", () => {
    // "Keep contributing" carries autofocus, so opening the dialog focuses it.
    if (!dialog.open) dialog.showModal();
  });
  // "Keep contributing", Escape and the dialog's own cancel just close it (the form's method is
  // "dialog"); only the confirm button revokes, after the dialog is closed.
  confirmButton.addEventListener("click", (event) => {
    event.preventDefault();
    dialog.close("revoke");
    void runAction(revokeButton, () => store.revoke());
  });

  store.subscribe(render);
}
