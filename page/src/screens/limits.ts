// The Limits screen: the participation policy form, saved and applied through the store.
import "../styles/limits.css";
import { errorMessage } from "../errors";
import { BACKENDS, copyDefaultPolicy } from "../policy";
import type { WorkerStore } from "../store";
import type { ActiveHours, Policy } from "../types";
import { allElements, requireElement } from "../frame/dom";
import { revealFeedback } from "../frame/reveal";
import { PANEL_SHOWN_EVENT } from "../frame/tabs";
import { bytesToGib, gibToBytes, storageHint, validatePolicy } from "./limits-rules";

const SAVE_LABEL = "Save limits";
const SAVE_NOTES = {
  started: "Saved. The worker now follows these limits.",
  stopped: "Saved. Contribution is off.",
  "not-started": "Saved. The worker was not started — see the message above.",
} as const;

/** A number field's value; empty or not a number reads as 0. */
function fieldNumber(field: HTMLInputElement): number {
  const text = field.value.trim();
  if (text === "") return 0;
  const value = Number(text);
  return Number.isNaN(value) ? 0 : value;
}

export function mountLimitsScreen(store: WorkerStore): void {
  const panel = requireElement<HTMLElement>(document, "#panel-limits");
  const firstRunNote = requireElement<HTMLElement>(document, "#policy-first-run");
  const form = requireElement<HTMLFormElement>(document, "#policy-form");
  const enabledBox = requireElement<HTMLInputElement>(form, "#policy-enabled");
  const backendSelect = requireElement<HTMLSelectElement>(form, "#policy-backend");
  const modelField = requireElement<HTMLInputElement>(form, "#policy-ollama-model");
  const hostField = requireElement<HTMLInputElement>(form, "#policy-ollama-host");
  const vramField = requireElement<HTMLInputElement>(form, "#policy-vram");
  const quotaField = requireElement<HTMLInputElement>(form, "#policy-quota");
  const quotaHint = requireElement<HTMLElement>(form, "#policy-quota-hint");
  const idleField = requireElement<HTMLInputElement>(form, "#policy-idle");
  const hoursBox = requireElement<HTMLInputElement>(form, "#policy-active-enabled");
  const hoursGroup = requireElement<HTMLFieldSetElement>(form, "#policy-active-fields");
  const startField = requireElement<HTMLInputElement>(form, "#policy-active-start");
  const endField = requireElement<HTMLInputElement>(form, "#policy-active-end");
  const dayBoxes = allElements<HTMLInputElement>(form, ".policy-day");
  const autostartBox = requireElement<HTMLInputElement>(form, "#policy-autostart");
  const errorLine = requireElement<HTMLElement>(form, "#policy-error");
  const saveButton = requireElement<HTMLButtonElement>(form, "#policy-save");
  const saveNote = requireElement<HTMLElement>(form, "#policy-save-note");
  const runnerFields = allElements<HTMLElement>(form, "[data-backend]");

  autostartBox.disabled = true;
  const known = new Set(Array.from(backendSelect.options, (option) => option.value));
  for (const backend of BACKENDS) {
    if (!known.has(backend)) backendSelect.add(new Option(backend, backend));
  }

  const showRunnerFields = () => {
    for (const field of runnerFields) field.hidden = field.dataset.backend !== backendSelect.value;
  };
  const refreshQuotaHint = () => {
    quotaHint.textContent = storageHint(quotaField.value);
  };
  const showHoursGroup = () => {
    hoursGroup.hidden = !hoursBox.checked;
    hoursGroup.disabled = !hoursBox.checked;
  };
  const showError = (text: string) => {
    errorLine.textContent = text;
    errorLine.hidden = false;
    revealFeedback(errorLine);
  };

  // The saved policy the form was last filled from (null: the defaults, none being saved), and
  // the policy the form read right after that fill, which tells whether the user has edited it.
  let filledFrom: Policy | null = null;
  let filledReading = "";

  const fillPolicyForm = (policy: Policy) => {
    enabledBox.checked = policy.enabled;
    backendSelect.value = policy.backend;
    modelField.value = policy.ollamaModel ?? "";
    hostField.value = policy.ollamaHost ?? "";
    vramField.value = String(policy.vramBudgetMiB);
    quotaField.value = String(bytesToGib(policy.modelStorageQuotaBytes));
    idleField.value = String(policy.idleOnlyMinutes);
    const hours = policy.activeHours;
    hoursBox.checked = hours !== undefined;
    startField.value = hours?.start ?? "22:00";
    endField.value = hours?.end ?? "06:00";
    for (const box of dayBoxes) box.checked = hours?.days?.includes(Number(box.value)) ?? false;
    autostartBox.checked = policy.autostart;
    firstRunNote.hidden = store.policy !== null;
    showRunnerFields();
    refreshQuotaHint();
    showHoursGroup();
    errorLine.hidden = true;
    filledFrom = store.policy;
    filledReading = JSON.stringify(readPolicyForm());
  };

  const readPolicyForm = (): Policy => {
    const model = modelField.value.trim();
    const host = hostField.value.trim();
    const quotaGib = fieldNumber(quotaField);
    let activeHours: ActiveHours | undefined;
    if (hoursBox.checked) {
      const days = dayBoxes
        .filter((box) => box.checked)
        .map((box) => Number(box.value))
        .sort((a, b) => a - b);
      activeHours = { start: startField.value, end: endField.value };
      if (days.length > 0) activeHours.days = days;
    }
    return {
      enabled: enabledBox.checked,
      backend: backendSelect.value,
      ...(model !== "" && { ollamaModel: model }),
      ...(host !== "" && { ollamaHost: host }),
      vramBudgetMiB: fieldNumber(vramField),
      modelStorageQuotaBytes:
        Number.isFinite(quotaGib) && quotaGib >= 0 ? gibToBytes(quotaGib) : -1,
      idleOnlyMinutes: fieldNumber(idleField),
      ...(activeHours && { activeHours }),
      autostart: autostartBox.checked,
    };
  };

  const hasUnsavedEdits = () => JSON.stringify(readPolicyForm()) !== filledReading;

  const save = async () => {
    const policy = readPolicyForm();
    const problem = validatePolicy(policy);
    if (problem !== null) {
      showError(problem);
      return;
    }
    saveButton.disabled = true;
    saveButton.textContent = "Saving…";
    saveNote.textContent = "";
    errorLine.hidden = true;
    try {
      const outcome = await store.applyPolicy(policy);
      fillPolicyForm(policy);
      saveNote.textContent = SAVE_NOTES[outcome];
      revealFeedback(saveNote);
    } catch (failure) {
      showError(errorMessage(failure));
      store.notify("error", "Could not save or apply your limits.");
    } finally {
      saveButton.disabled = false;
      saveButton.textContent = SAVE_LABEL;
    }
  };

  // Another screen may have saved a policy since the last fill (enrolling saves one): opening
  // the tab shows it, unless the user is in the middle of editing the form.
  panel.addEventListener(PANEL_SHOWN_EVENT, () => {
    const saved = store.policy;
    if (saved !== null && saved !== filledFrom && !hasUnsavedEdits()) fillPolicyForm(saved);
  });
  backendSelect.addEventListener("change", showRunnerFields);
  quotaField.addEventListener("input", refreshQuotaHint);
  hoursBox.addEventListener("change", showHoursGroup);
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!saveButton.disabled) void save();
  });

  fillPolicyForm(store.policy ?? copyDefaultPolicy());
}
