// The page's real markup in jsdom, a store over the fake bridge, and the few browser behaviours
// that jsdom lacks (modal dialogs), so the screens can be driven as in the window.
import type { WorkerStore } from "../../../page/src/store";
import type { NoticeKind, Policy } from "../../../page/src/types";
import { loadPageDocument } from "./page-document";
import { createTestStore } from "./store";

/** Replaces the document's body with the page's markup (without running its script). */
export function loadPageMarkup(): void {
  loadPageDocument();
  installDialogShim();
}

export type Notice = [NoticeKind, string];

export interface ScreenStore {
  store: WorkerStore;
  notices: Notice[];
}

export function createStore(initialPolicy: Policy | null, controlPlaneUrl = ""): ScreenStore {
  const { store, notify } = createTestStore({ policy: initialPolicy, controlPlaneUrl });
  // The mock's list of calls grows as notices come in.
  return { store, notices: notify.mock.calls };
}

/** Lets every answer of the fake bridge (all already settled) travel through the screens. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (element === null) throw new Error(`no element #${id}`);
  return element as T;
}

/** The labels of the buttons in a row that are not hidden, in order. */
export function visibleButtons(container: Element): string[] {
  return Array.from(container.querySelectorAll("button"))
    .filter((button) => !button.hidden)
    .map((button) => button.textContent?.trim() ?? "");
}

export function setValue(id: string, value: string): void {
  const field = byId<HTMLInputElement | HTMLSelectElement>(id);
  field.value = value;
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input"));
}

export function setChecked(id: string, checked: boolean): void {
  const box = byId<HTMLInputElement>(id);
  box.checked = checked;
  box.dispatchEvent(new Event("change"));
}

export function submit(formId: string): void {
  byId<HTMLFormElement>(formId).requestSubmit();
}

/**
 * jsdom knows the dialog element but not its methods: showModal opens it and focuses its
 * autofocus control, close closes it with a return value, and a form whose method is "dialog"
 * closes its dialog on submission, as browsers do.
 */
function installDialogShim(): void {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & {
    shimmed?: boolean;
  };
  if (proto.shimmed) return;
  proto.shimmed = true;
  proto.showModal = function showModal(this: HTMLDialogElement) {
    this.open = true;
    this.querySelector<HTMLElement>("[autofocus]")?.focus();
  };
  proto.close = function close(this: HTMLDialogElement, returnValue?: string) {
    if (!this.open) return;
    this.open = false;
    if (returnValue !== undefined) this.returnValue = returnValue;
    this.dispatchEvent(new Event("close"));
  };
  document.addEventListener("submit", (event) => {
    const form = event.target as HTMLFormElement;
    if (form.getAttribute("method") !== "dialog" || event.defaultPrevented) return;
    event.preventDefault();
    const submitter = (event as SubmitEvent).submitter as HTMLButtonElement | null;
    form.closest("dialog")?.close(submitter?.value ?? "");
  });
}
