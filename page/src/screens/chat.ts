// The Chat screen: a conversation with the network through the running worker's session. The
// conversation lives only in this page; each change replaces the one ChatState and renders it.
import "../styles/chat.css";
import { commands } from "../commands";
import { requireElement, setAttr, setDisabled, setHidden, setText } from "../frame/dom";
import type { StoreSnapshot, WorkerStore } from "../store";
import type { WorkerChatMessage } from "../types";
import {
  CHAT_ASSISTANT_LABEL,
  CHAT_EMPTY_TEXT,
  CHAT_STOPPED_TEXT,
  CHAT_USER_LABEL,
  INITIAL_CHAT_STATE,
  applyFailure,
  applyReply,
  beginSend,
  canSend,
  chatAvailable,
  chatView,
  clearChat,
  isPrefixOf,
  type ChatState,
} from "./chat-rules";

/** One message of the transcript; its content is plain text, never markup. */
function messageElement(message: WorkerChatMessage): HTMLDivElement {
  const item = document.createElement("div");
  item.className = `chat-message chat-message--${message.role === "user" ? "user" : "assistant"}`;
  const label = document.createElement("span");
  label.className = "chat-message__label";
  label.textContent = message.role === "user" ? CHAT_USER_LABEL : CHAT_ASSISTANT_LABEL;
  const bubble = document.createElement("p");
  bubble.className = "chat-bubble";
  bubble.textContent = message.content;
  item.append(label, bubble);
  return item;
}

export function mountChatScreen(store: WorkerStore): void {
  const panel = requireElement<HTMLElement>(document, "#panel-chat");
  const allowance = requireElement<HTMLElement>(panel, "#chat-remaining");
  const chip = requireElement<HTMLElement>(panel, "#chat-limit-chip");
  const log = requireElement<HTMLElement>(panel, "#chat-log");
  const empty = requireElement<HTMLElement>(panel, "#chat-empty");
  const statusLine = requireElement<HTMLElement>(panel, "#chat-status");
  const stoppedNotice = requireElement<HTMLElement>(panel, "#chat-stopped");
  const form = requireElement<HTMLFormElement>(panel, "#chat-form");
  const input = requireElement<HTMLTextAreaElement>(panel, "#chat-input");
  const sendButton = requireElement<HTMLButtonElement>(panel, "#chat-send");
  const newChatButton = requireElement<HTMLButtonElement>(panel, "#chat-new");

  empty.textContent = CHAT_EMPTY_TEXT;
  stoppedNotice.textContent = CHAT_STOPPED_TEXT;

  let state: ChatState = INITIAL_CHAT_STATE;
  let available = false;
  // The messages the transcript shows, and the list they were drawn from.
  let drawn: readonly WorkerChatMessage[] = [];

  const scrollToEnd = () => {
    log.scrollTop = log.scrollHeight;
  };

  const drawTranscript = () => {
    const messages = state.messages;
    if (messages === drawn) return;
    if (isPrefixOf(drawn, messages)) {
      const added = messages.slice(drawn.length);
      if (added.length > 0) {
        log.append(...added.map(messageElement));
        setHidden(empty, true);
      }
    } else {
      empty.hidden = messages.length > 0;
      log.replaceChildren(empty, ...messages.map(messageElement));
    }
    drawn = messages;
    scrollToEnd();
  };

  const render = () => {
    const view = chatView(state, available);
    // The field follows the draft: emptied after a reply or a new chat, kept after a failure.
    if (input.value !== state.draft) input.value = state.draft;
    setDisabled(input, view.inputDisabled);
    setDisabled(sendButton, view.sendDisabled);
    setDisabled(newChatButton, view.newChatDisabled);
    setText(allowance, view.allowanceText);
    setText(chip, view.chipText);
    setText(statusLine, view.statusText);
    setAttr(statusLine, "data-kind", view.statusKind);
    setHidden(stoppedNotice, !view.stopped);
    setAttr(form, "aria-busy", view.busy ? "true" : "false");
    drawTranscript();
  };

  const update = (next: ChatState) => {
    state = next;
    render();
  };

  const focusField = () => {
    if (!input.disabled) input.focus();
  };

  const send = async () => {
    if (!canSend(state, available)) return;
    const { state: sending, outgoing } = beginSend(state);
    update(sending);
    try {
      const result = await commands.workerChat(outgoing);
      update(applyReply(state, result));
    } catch (failure) {
      update(applyFailure(state, failure));
    }
    focusField();
  };

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void send();
  });

  input.addEventListener("input", () => {
    update({ ...state, draft: input.value });
  });

  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    // Enter that confirms an input-method composition belongs to the composition.
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    form.requestSubmit();
  });

  newChatButton.addEventListener("click", () => {
    if (state.sending) return;
    update(clearChat(state));
    focusField();
  });

  // Coming back to the tab shows the end of the conversation.
  new MutationObserver(() => {
    if (!panel.hidden) requestAnimationFrame(scrollToEnd);
  }).observe(panel, { attributes: true, attributeFilter: ["hidden"] });

  store.subscribe((snapshot: StoreSnapshot) => {
    available = chatAvailable(snapshot);
    render();
  });
}
