// The credits screen (the "NURV" tab): the wallet as the worker last reported it, and the
// wallet recovery code that the worker keeps in the data folder.
import "../styles/credits.css";
import { commands } from "../commands";
import { errorMessage } from "../errors";
import { requireElement, setHidden, setText } from "../frame/dom";
import type { StoreSnapshot, WorkerStore } from "../store";
import { creditsView, type RecentEvent } from "./credits-rules";

/** How often the recovery code is read again while none is known. */
export const RECOVERY_CODE_POLL_MS = 10_000;

export const RECOVERY_TEXTS = {
  none: "Available after this computer enrolls.",
  known: "Anyone with this code can restore this wallet. Keep it private.",
  readFailed: "The recovery code could not be read: ",
  copied: "Recovery code copied.",
  copyFailed: "Copying failed. Select the code and copy it manually.",
  noClipboard: "Copying is unavailable here. Select the code and copy it manually.",
} as const;

function eventItem(event: RecentEvent): HTMLLIElement {
  const item = document.createElement("li");
  item.className = "credits-event";
  for (const [className, text] of [
    ["credits-event-label", event.label],
    ["credits-event-date", event.date],
    ["credits-event-amount", event.amount],
  ] as const) {
    const span = document.createElement("span");
    span.className = className;
    span.textContent = text;
    item.append(span);
  }
  return item;
}

export function mountCreditsScreen(store: WorkerStore): void {
  const balance = requireElement<HTMLElement>(document, "#credits-balance");
  const today = requireElement<HTMLElement>(document, "#credits-today");
  const lifetime = requireElement<HTMLElement>(document, "#credits-lifetime");
  const list = requireElement<HTMLElement>(document, "#credits-list");
  const message = requireElement<HTMLElement>(document, "#credits-empty");
  const errorLine = requireElement<HTMLElement>(document, "#credits-error");
  const codeElement = requireElement<HTMLElement>(document, "#credits-recovery-code");
  const copyButton = requireElement<HTMLButtonElement>(document, "#credits-recovery-copy");
  const recoveryStatus = requireElement<HTMLElement>(document, "#credits-recovery-status");

  // The wallet follows every snapshot; the list is redrawn only when its events change.
  let shownEvents = "";
  store.subscribe((snapshot: StoreSnapshot) => {
    const view = creditsView(snapshot);
    setText(balance, view.balance);
    setText(today, view.today);
    setText(lifetime, view.lifetime);
    const eventsKey = JSON.stringify(view.events);
    if (eventsKey !== shownEvents) {
      list.replaceChildren(...view.events.map(eventItem));
      shownEvents = eventsKey;
    }
    setHidden(list, view.events.length === 0);
    setText(message, view.message);
    setHidden(message, view.message === "");
    setText(errorLine, view.error ?? "");
    setHidden(errorLine, view.error === null);
  });

  // The recovery code: read once now, then on every tick until one is known. Once known it is
  // kept for the page's life, whatever later happens to the file.
  let code: string | null = null;
  let reading = false;

  const readCode = async () => {
    if (code !== null || reading) return;
    reading = true;
    try {
      const answer = await commands.readRecoveryCode();
      if (typeof answer === "string" && answer !== "") {
        code = answer;
        setText(codeElement, answer);
        setHidden(copyButton, false);
        setText(recoveryStatus, RECOVERY_TEXTS.known);
      } else {
        setText(codeElement, RECOVERY_TEXTS.none);
        setHidden(copyButton, true);
        setText(recoveryStatus, "");
      }
    } catch (failure) {
      setText(recoveryStatus, RECOVERY_TEXTS.readFailed + errorMessage(failure));
    } finally {
      reading = false;
    }
  };

  copyButton.addEventListener("click", async () => {
    if (code === null) return;
    const clipboard = navigator.clipboard;
    if (clipboard === undefined || typeof clipboard.writeText !== "function") {
      recoveryStatus.textContent = RECOVERY_TEXTS.noClipboard;
      return;
    }
    try {
      await clipboard.writeText(code);
      recoveryStatus.textContent = RECOVERY_TEXTS.copied;
    } catch {
      recoveryStatus.textContent = RECOVERY_TEXTS.copyFailed;
    }
  });

  void readCode();
  setInterval(() => void readCode(), RECOVERY_CODE_POLL_MS);
}
