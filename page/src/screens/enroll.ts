// The Enroll screen: links this computer with a one-time token, or restores a wallet with its
// recovery code, then starts the worker with it. Neither secret is ever stored.
import "../styles/enroll.css";
import { commands } from "../commands";
import { errorMessage } from "../errors";
import { copyDefaultPolicy } from "../policy";
import type { WorkerStore } from "../store";
import type { WorkerEnv } from "../types";
import { requireElement, setHidden, setText } from "../frame/dom";
import { revealFeedback } from "../frame/reveal";
import {
  checkEnrollForm,
  CONTRIBUTION_OFF_TEXT,
  ENROLL_TEXTS,
  SAVED_LIMITS_NOTE,
  SETUP_NOT_READY_TEXT,
  type EnrollMode,
} from "./enroll-rules";

export function mountEnrollScreen(store: WorkerStore): void {
  const existingNote = requireElement<HTMLElement>(document, "#enroll-existing");
  const form = requireElement<HTMLFormElement>(document, "#enroll-form");
  const restoreBox = requireElement<HTMLInputElement>(document, "#enroll-restore");
  const tokenRow = requireElement<HTMLElement>(document, "#enroll-token-field");
  const tokenField = requireElement<HTMLInputElement>(document, "#enroll-token");
  const recoveryRow = requireElement<HTMLElement>(document, "#enroll-recovery-field");
  const recoveryField = requireElement<HTMLInputElement>(document, "#enroll-recovery-code");
  const addressField = requireElement<HTMLInputElement>(document, "#control-plane-url");
  const submitButton = requireElement<HTMLButtonElement>(document, "#enroll-submit");
  const result = requireElement<HTMLElement>(document, "#enroll-result");
  const setupTab = requireElement<HTMLElement>(document, "#tab-setup");

  const showResult = (text: string) => {
    result.textContent = text;
    revealFeedback(result);
  };

  const currentMode = (): EnrollMode => (restoreBox.checked ? "restore" : "enroll");

  const applyMode = () => {
    const mode = currentMode();
    tokenRow.hidden = mode === "restore";
    recoveryRow.hidden = mode === "enroll";
    submitButton.textContent = ENROLL_TEXTS[mode].submit;
  };

  const renderExistingNote = () => {
    const saved = store.policy !== null;
    setText(existingNote, saved ? SAVED_LIMITS_NOTE : "");
    setHidden(existingNote, !saved);
  };

  const enrollWith = async (mode: EnrollMode, secret: string) => {
    const texts = ENROLL_TEXTS[mode];
    try {
      const setup = await commands.checkWorkerSetup();
      if (setup.ready !== true) {
        // The reason also goes where the user lands: this panel is hidden once Setup opens.
        result.textContent = SETUP_NOT_READY_TEXT;
        store.notify("warning", SETUP_NOT_READY_TEXT);
        setupTab.click();
        return;
      }
      const saved = store.policy;
      if (saved === null) {
        await store.savePolicy({ ...copyDefaultPolicy(), enabled: true });
      } else if (saved.enabled === false) {
        showResult(CONTRIBUTION_OFF_TEXT);
        return;
      }
      const extra: WorkerEnv =
        mode === "restore" ? { RECOVERY_CODE: secret } : { ENROLL_TOKEN: secret };
      if (await store.startWithEnv(extra)) {
        showResult(texts.started);
        store.notify("success", texts.startedNotice);
      } else {
        showResult(texts.notStarted);
      }
    } catch (failure) {
      showResult(`${texts.failedLead}${errorMessage(failure)}`);
      store.notify("error", texts.failedNotice);
    }
  };

  const submit = async () => {
    const mode = currentMode();
    const token = tokenField.value.trim();
    const recoveryCode = recoveryField.value.trim();
    const failure = checkEnrollForm({ mode, token, recoveryCode, address: addressField.value });
    if (failure) {
      const focusTarget = { token: tokenField, recovery: recoveryField, address: addressField };
      focusTarget[failure.focus].focus();
      showResult(failure.text);
      return;
    }

    store.setControlPlaneUrl(addressField.value);
    submitButton.disabled = true;
    submitButton.textContent = ENROLL_TEXTS[mode].busySubmit;
    showResult(ENROLL_TEXTS[mode].busyResult);
    try {
      await enrollWith(mode, mode === "restore" ? recoveryCode : token);
    } finally {
      tokenField.value = "";
      recoveryField.value = "";
      submitButton.disabled = false;
      applyMode();
    }
  };

  addressField.value = store.controlPlaneUrl;
  applyMode();
  restoreBox.addEventListener("change", applyMode);
  store.subscribe(renderExistingNote);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!submitButton.disabled) void submit();
  });
}
