// The Chat screen's state and the pure steps that make each new state and what it shows.
import type { StoreSnapshot } from "../store";
import type { WorkerChatMessage, WorkerChatResult } from "../types";

/** Free messages per day until a reply reports the real figure. */
export const DEFAULT_CHAT_LIMIT = 10;
/** Size budget of the conversation sent with each request, in UTF-16 code units of content. */
export const CHAT_CHAR_BUDGET = 6_000;
/** At most this many of the newest messages are considered for a request. */
export const CHAT_HISTORY_MAX = 30;
/** Worker states in which no chat is possible. */
export const CHAT_STOPPED_STATES: readonly string[] = ["DOWN", "PAUSED", "ERROR"];

export const CHAT_EMPTY_TEXT =
  "Ask the network a question. Replies use your worker session, not an API key.";
export const CHAT_SENDING_TEXT = "Sending…";
export const CHAT_STOPPED_TEXT = "Start the worker to use free chat.";
export const CHAT_USER_LABEL = "You";
export const CHAT_ASSISTANT_LABEL = "NURV worker";

export const CHAT_LIMIT_REACHED = "WORKER_CHAT_LIMIT_REACHED";
/** The code an answer without text is treated as. */
export const CHAT_EMPTY_REPLY_CODE = "CHAT_FAILED";

const CHAT_ERROR_TEXTS: Readonly<Record<string, string>> = {
  WORKER_CHAT_LIMIT_REACHED: "Daily free chat limit reached. It resets at 00:00 UTC.",
  NO_CAPACITY: "No worker is available to answer right now. Try again in a moment.",
  WORKER_NOT_ONLINE: "No worker is available to answer right now. Try again in a moment.",
  WORKER_CHAT_UNAVAILABLE: "No worker is available to answer right now. Try again in a moment.",
  EMPTY_RESPONSE: "The worker returned no text. Your free message was not used.",
  CONTEXT_LIMIT: "That conversation is too long. Start a new chat.",
  VALIDATION_FAILED: "That conversation is too long. Start a new chat.",
};
export const CHAT_FALLBACK_ERROR = "Chat is unavailable right now. Try again in a moment.";

export interface ChatState {
  /** The conversation, oldest first. */
  readonly messages: readonly WorkerChatMessage[];
  /** The text in the message field. */
  readonly draft: string;
  /** A request is in flight. */
  readonly sending: boolean;
  /** Free messages left today, as last reported. */
  readonly remaining: number;
  /** Free messages per day, as last reported. */
  readonly limit: number;
  /** The fixed text of the last failure. */
  readonly error: string | null;
}

export const INITIAL_CHAT_STATE: ChatState = {
  messages: [],
  draft: "",
  sending: false,
  remaining: DEFAULT_CHAT_LIMIT,
  limit: DEFAULT_CHAT_LIMIT,
  error: null,
};

/** The text shown for a failure's code; the failure's own message is never shown. */
export function chatErrorText(code: string | null | undefined): string {
  if (typeof code === "string" && Object.hasOwn(CHAT_ERROR_TEXTS, code)) {
    return CHAT_ERROR_TEXTS[code] as string;
  }
  return CHAT_FALLBACK_ERROR;
}

/** A failure's code: a record's text `code`, the failure itself when it is text, else none. */
export function errorCode(failure: unknown): string | null {
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null) {
    const { code } = failure as { code?: unknown };
    if (typeof code === "string") return code;
  }
  return null;
}

/** True when a worker is there to chat with: a status whose state is not a stopped one. */
export function chatAvailable(snapshot: StoreSnapshot): boolean {
  const state = snapshot.status?.state;
  return typeof state === "string" && !CHAT_STOPPED_STATES.includes(state);
}

/**
 * The newest unbroken run of messages whose contents fit the budget, oldest first. The newest
 * message is always kept, even when it alone is over the budget; the walk stops at the first
 * message that does not fit.
 */
export function trimHistory(
  messages: readonly WorkerChatMessage[],
  budget: number = CHAT_CHAR_BUDGET,
): WorkerChatMessage[] {
  const limit = Number.isFinite(budget) && budget > 0 ? Math.trunc(budget) : CHAT_CHAR_BUDGET;
  let total = 0;
  let first = messages.length;
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const length = (messages[index] as WorkerChatMessage).content.length;
    if (first < messages.length && total + length > limit) break;
    total += length;
    first = index;
  }
  return messages.slice(first);
}

/** Whether the draft may be sent now. */
export function canSend(state: ChatState, available: boolean): boolean {
  return !state.sending && available && state.draft.trim() !== "";
}

/**
 * Adds the draft to the conversation as the user's message and marks the send in flight.
 * Answers the new state and the messages to send (the trimmed newest part of the conversation).
 */
export function beginSend(state: ChatState): {
  state: ChatState;
  outgoing: WorkerChatMessage[];
} {
  const messages = [...state.messages, { role: "user" as const, content: state.draft }];
  return {
    state: { ...state, messages, sending: true, error: null },
    outgoing: trimHistory(messages.slice(-CHAT_HISTORY_MAX)),
  };
}

/** Takes the user's message back out after a failed send and shows the code's text. */
export function applyFailure(state: ChatState, failure: unknown): ChatState {
  const code = errorCode(failure);
  const last = state.messages.at(-1);
  const takeBack =
    state.sending && last !== undefined && last.role === "user" && last.content === state.draft;
  return {
    ...state,
    messages: takeBack ? state.messages.slice(0, -1) : state.messages,
    sending: false,
    error: chatErrorText(code),
    remaining: code === CHAT_LIMIT_REACHED ? 0 : state.remaining,
  };
}

/** Adds the worker's reply; an answer without text counts as a failed send. */
export function applyReply(state: ChatState, result: WorkerChatResult): ChatState {
  const output = typeof result?.output === "string" ? result.output.trim() : "";
  if (output === "") return applyFailure(state, CHAT_EMPTY_REPLY_CODE);
  return {
    messages: [...state.messages, { role: "assistant", content: output }],
    draft: "",
    sending: false,
    remaining: result.remaining,
    limit: result.limit,
    error: null,
  };
}

/** Starts a new conversation; the allowance stays. Ignored while a send is in flight. */
export function clearChat(state: ChatState): ChatState {
  if (state.sending) return state;
  return { ...state, messages: [], draft: "", sending: false, error: null };
}

export type ChatStatusKind = "error" | "sending" | "";

/** What the screen shows for a state, apart from the transcript. */
export interface ChatView {
  stopped: boolean;
  inputDisabled: boolean;
  sendDisabled: boolean;
  newChatDisabled: boolean;
  allowanceText: string;
  chipText: string;
  statusText: string;
  statusKind: ChatStatusKind;
  busy: boolean;
}

/** The limit to show: a positive finite number cut to a whole one, else the default. */
export function shownLimit(limit: number): number {
  return Number.isFinite(limit) && limit > 0 ? Math.trunc(limit) : DEFAULT_CHAT_LIMIT;
}

/** The remaining count to show: a whole number between 0 and the shown limit. */
export function shownRemaining(remaining: number, limit: number): number {
  if (!Number.isFinite(remaining)) return 0;
  return Math.min(Math.max(Math.trunc(remaining), 0), limit);
}

export function chatView(state: ChatState, available: boolean): ChatView {
  const stopped = !available;
  const inputDisabled = stopped || state.sending;
  const limit = shownLimit(state.limit);
  const remaining = shownRemaining(state.remaining, limit);
  const statusKind: ChatStatusKind =
    state.error !== null ? "error" : state.sending ? "sending" : "";
  return {
    stopped,
    inputDisabled,
    sendDisabled: inputDisabled || state.draft.trim() === "",
    newChatDisabled: state.sending,
    allowanceText: `${remaining} of ${limit} free chats left today`,
    chipText: `${limit} free chats/day`,
    statusText: state.error ?? (state.sending ? CHAT_SENDING_TEXT : ""),
    statusKind,
    busy: state.sending,
  };
}

/** True when `drawn` is the start of `messages`: as long or shorter, each message equal. */
export function isPrefixOf(
  drawn: readonly WorkerChatMessage[],
  messages: readonly WorkerChatMessage[],
): boolean {
  if (drawn.length > messages.length) return false;
  return drawn.every((message, index) => {
    const other = messages[index] as WorkerChatMessage;
    return message.role === other.role && message.content === other.content;
  });
}
