import { describe, expect, it } from "vitest";
import {
  CHAT_CHAR_BUDGET,
  INITIAL_CHAT_STATE,
  applyFailure,
  applyReply,
  beginSend,
  canSend,
  chatAvailable,
  chatErrorText,
  chatView,
  clearChat,
  errorCode,
  trimHistory,
  type ChatState,
} from "../../page/src/screens/chat-rules";
import type { StatusView, WorkerChatMessage } from "../../page/src/types";

const user = (content: string): WorkerChatMessage => ({ role: "user", content });
const assistant = (content: string): WorkerChatMessage => ({ role: "assistant", content });
const sized = (units: number, tag = "x"): WorkerChatMessage => user(tag.repeat(units));
const lengths = (messages: WorkerChatMessage[]) => messages.map((m) => m.content.length);

function state(overrides: Partial<ChatState> = {}): ChatState {
  return { ...INITIAL_CHAT_STATE, ...overrides };
}

describe("trimHistory", () => {
  it.each([
    {
      name: "stops at the first message that does not fit, even when an older one would",
      sizes: [500, 4_000, 1_500, 1_000],
      sent: [1_500, 1_000],
    },
    { name: "sends a single message over the budget alone", sizes: [20, 8_000], sent: [8_000] },
    {
      name: "keeps everything within the budget",
      sizes: [2_000, 2_000, 2_000],
      sent: [2_000, 2_000, 2_000],
    },
    {
      name: "stops one unit over the budget",
      sizes: [1, 2_000, 2_000, 2_000],
      sent: [2_000, 2_000, 2_000],
    },
    { name: "answers nothing for nothing", sizes: [], sent: [] },
  ])("$name", ({ sizes, sent }) => {
    expect(lengths(trimHistory(sizes.map((n) => sized(n))))).toEqual(sent);
  });

  it("counts a character outside the Basic Multilingual Plane as two units", () => {
    const emoji = user("😀".repeat(1_000)); // 2,000 units
    const messages = [emoji, sized(2_000), sized(2_001)];
    expect(trimHistory(messages)).toEqual([messages[1], messages[2]]);
  });

  it.each([
    [Number.NaN, [1_500, 1_000]],
    [0, [1_500, 1_000]],
    [-5, [1_500, 1_000]],
    [Number.POSITIVE_INFINITY, [1_500, 1_000]],
    [2_500.9, [1_500, 1_000]],
    [2_499.9, [1_000]],
  ])("a budget of %s is read as %j", (budget, sent) => {
    const messages = [500, 4_000, 1_500, 1_000].map((n) => sized(n));
    expect(lengths(trimHistory(messages, budget))).toEqual(sent);
  });

  it("keeps conversation order and message identity", () => {
    const messages = [user("a"), assistant("b"), user("c")];
    expect(trimHistory(messages, CHAT_CHAR_BUDGET)).toEqual(messages);
  });
});

describe("beginSend", () => {
  it("sends only the last 30 of 40 short messages, the new one last", () => {
    const old = Array.from({ length: 39 }, (_, i) => (i % 2 ? assistant(`a${i}`) : user(`u${i}`)));
    const { state: next, outgoing } = beginSend(state({ messages: old, draft: "  new  " }));
    expect(next.messages).toHaveLength(40);
    expect(outgoing).toHaveLength(30);
    expect(outgoing[0]).toEqual(old[10]);
    expect(outgoing.at(-1)).toEqual(user("  new  ")); // the draft as typed, untrimmed
  });

  it("adds the draft, marks the send in flight, clears the error and keeps the draft", () => {
    const { state: next } = beginSend(state({ draft: "hi", error: "old failure" }));
    expect(next).toEqual(state({ messages: [user("hi")], draft: "hi", sending: true }));
  });

  it("trims the outgoing list to the budget", () => {
    const old = [sized(500), sized(4_000), sized(1_500)];
    const { outgoing } = beginSend(state({ messages: old, draft: "y".repeat(1_000) }));
    expect(lengths(outgoing)).toEqual([1_500, 1_000]);
  });
});

describe("canSend", () => {
  it.each([
    ["a draft while available", state({ draft: "hi" }), true, true],
    ["blanks only", state({ draft: " \n\t " }), true, false],
    ["while a send is in flight", state({ draft: "hi", sending: true }), true, false],
    ["while no worker runs", state({ draft: "hi" }), false, false],
  ])("%s", (_name, chat, available, expected) => {
    expect(canSend(chat, available)).toBe(expected);
  });
});

describe("chatErrorText", () => {
  const limit = "Daily free chat limit reached. It resets at 00:00 UTC.";
  const noWorker = "No worker is available to answer right now. Try again in a moment.";
  const empty = "The worker returned no text. Your free message was not used.";
  const tooLong = "That conversation is too long. Start a new chat.";
  const fallback = "Chat is unavailable right now. Try again in a moment.";
  it.each([
    ["WORKER_CHAT_LIMIT_REACHED", limit],
    ["NO_CAPACITY", noWorker],
    ["WORKER_NOT_ONLINE", noWorker],
    ["WORKER_CHAT_UNAVAILABLE", noWorker],
    ["EMPTY_RESPONSE", empty],
    ["CONTEXT_LIMIT", tooLong],
    ["VALIDATION_FAILED", tooLong],
    ["NO_SESSION", fallback],
    ["CHAT_FAILED", fallback],
    ["WORKER_CHAT_INVALID", fallback],
    ["UNAUTHORIZED", fallback],
    ["STAGE_TIMEOUT", fallback],
    ["SOMETHING_ELSE_42", fallback],
    ["toString", fallback],
    ["", fallback],
    [null, fallback],
    [undefined, fallback],
  ])("%s", (code, text) => {
    expect(chatErrorText(code)).toBe(text);
  });
});

describe("errorCode", () => {
  it.each([
    [{ code: "NO_SESSION", message: "m" }, "NO_SESSION"],
    ["WORKER_CHAT_LIMIT_REACHED", "WORKER_CHAT_LIMIT_REACHED"],
    [{ code: 42 }, null],
    [{ message: "m" }, null],
    [new Error("boom"), null],
    [null, null],
    [undefined, null],
  ])("%j gives %j", (failure, code) => {
    expect(errorCode(failure)).toBe(code);
  });
});

describe("applyFailure", () => {
  const sending = state({
    messages: [user("earlier"), assistant("reply"), user("question")],
    draft: "question",
    sending: true,
    remaining: 4,
    limit: 10,
  });

  it.each([
    {
      name: "takes the user's message back and keeps the draft",
      before: sending,
      failure: { code: "NO_SESSION", message: "no worker" },
      messages: 2,
      remaining: 4,
      error: "Chat is unavailable right now. Try again in a moment.",
    },
    {
      name: "sets the allowance to 0 on the daily limit",
      before: sending,
      failure: { code: "WORKER_CHAT_LIMIT_REACHED", message: "limit" },
      messages: 2,
      remaining: 0,
      error: "Daily free chat limit reached. It resets at 00:00 UTC.",
    },
    {
      name: "takes nothing back when no send was in flight",
      before: { ...sending, sending: false },
      failure: "WORKER_CHAT_UNAVAILABLE",
      messages: 3,
      remaining: 4,
      error: "No worker is available to answer right now. Try again in a moment.",
    },
    {
      name: "takes nothing back when the last message is not the draft",
      before: { ...sending, draft: "edited" },
      failure: new Error("x"),
      messages: 3,
      remaining: 4,
      error: "Chat is unavailable right now. Try again in a moment.",
    },
    {
      name: "takes nothing back when the last message is a reply",
      before: { ...sending, messages: [user("reply"), assistant("question")] },
      failure: null,
      messages: 2,
      remaining: 4,
      error: "Chat is unavailable right now. Try again in a moment.",
    },
  ])("$name", ({ before, failure, messages, remaining, error }) => {
    const next = applyFailure(before, failure);
    expect(next.messages).toHaveLength(messages);
    expect(next).toMatchObject({
      sending: false,
      remaining,
      limit: 10,
      error,
      draft: before.draft,
    });
  });

  it("never shows the failure's own message", () => {
    const next = applyFailure(sending, { code: "WORKER_CHAT_INVALID", message: "<secret detail>" });
    expect(next.error).not.toContain("secret");
  });
});

describe("applyReply", () => {
  const sending = state({ messages: [user("hi")], draft: "hi", sending: true, error: null });

  it("appends the trimmed reply, empties the draft and takes the reported allowance", () => {
    const next = applyReply(sending, { output: "  hello there \n", remaining: 7, limit: 20 });
    expect(next).toEqual({
      messages: [user("hi"), assistant("hello there")],
      draft: "",
      sending: false,
      remaining: 7,
      limit: 20,
      error: null,
    });
  });

  it("treats an output of blanks as a failed send and keeps the allowance", () => {
    const next = applyReply(sending, { output: " \n ", remaining: 0, limit: 3 });
    expect(next).toEqual({
      ...sending,
      messages: [],
      sending: false,
      error: "Chat is unavailable right now. Try again in a moment.",
    });
  });
});

describe("clearChat", () => {
  it("empties the conversation and keeps the allowance", () => {
    const before = state({ messages: [user("a")], draft: "b", remaining: 0, limit: 5, error: "e" });
    expect(clearChat(before)).toEqual(state({ remaining: 0, limit: 5 }));
  });

  it("is ignored while a send is in flight", () => {
    const before = state({ messages: [user("a")], sending: true });
    expect(clearChat(before)).toBe(before);
  });
});

describe("chatAvailable", () => {
  const status = (state: string): StatusView => ({
    state,
    jobsCompleted: 0,
    tokensProduced: 0,
    uptimeMs: 0,
    restarts: 0,
  });
  it.each([
    [null, false],
    ["DOWN", false],
    ["PAUSED", false],
    ["ERROR", false],
    ["STARTING", true],
    ["IDLE", true],
    ["RESERVED", true],
    ["LOADING", true],
    ["EXECUTING", true],
    ["SOMETHING_NEW", true],
  ])("state %s: %s", (name, expected) => {
    const snapshot = { status: name === null ? null : status(name), control: null, error: null };
    expect(chatAvailable(snapshot)).toBe(expected);
  });
});

describe("chatView", () => {
  it.each([
    [{ remaining: 10, limit: 10 }, "10 of 10 free chats left today", "10 free chats/day"],
    [{ remaining: 3.9, limit: 20.7 }, "3 of 20 free chats left today", "20 free chats/day"],
    [{ remaining: 50, limit: 20 }, "20 of 20 free chats left today", "20 free chats/day"],
    [{ remaining: -2, limit: 5 }, "0 of 5 free chats left today", "5 free chats/day"],
    [{ remaining: Number.NaN, limit: 0 }, "0 of 10 free chats left today", "10 free chats/day"],
    [
      { remaining: 4, limit: Number.POSITIVE_INFINITY },
      "4 of 10 free chats left today",
      "10 free chats/day",
    ],
  ])("allowance %j", (allowance, line, chip) => {
    const view = chatView(state(allowance), true);
    expect([view.allowanceText, view.chipText]).toEqual([line, chip]);
  });

  it.each([
    {
      name: "stopped",
      chat: state({ draft: "hi" }),
      available: false,
      expected: { stopped: true, inputDisabled: true, sendDisabled: true, newChatDisabled: false },
    },
    {
      name: "ready with a draft",
      chat: state({ draft: "hi" }),
      available: true,
      expected: {
        stopped: false,
        inputDisabled: false,
        sendDisabled: false,
        newChatDisabled: false,
      },
    },
    {
      name: "ready with blanks",
      chat: state({ draft: "   " }),
      available: true,
      expected: { inputDisabled: false, sendDisabled: true },
    },
    {
      name: "sending",
      chat: state({ draft: "hi", sending: true }),
      available: true,
      expected: {
        inputDisabled: true,
        sendDisabled: true,
        newChatDisabled: true,
        statusText: "Sending…",
        statusKind: "sending",
        busy: true,
      },
    },
    {
      name: "after a failure",
      chat: state({ draft: "hi", error: "Chat is unavailable right now. Try again in a moment." }),
      available: true,
      expected: {
        statusText: "Chat is unavailable right now. Try again in a moment.",
        statusKind: "error",
        busy: false,
      },
    },
    {
      name: "quiet",
      chat: state(),
      available: true,
      expected: { statusText: "", statusKind: "", busy: false },
    },
  ])("$name", ({ chat, available, expected }) => {
    expect(chatView(chat, available)).toMatchObject(expected);
  });
});
