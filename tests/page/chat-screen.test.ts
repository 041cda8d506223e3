import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountChatScreen } from "../../page/src/screens/chat";
import type { WorkerStore } from "../../page/src/store";
import { IDLE_STATUS, deferred, installFakeBridge, type FakeBridge } from "./helpers/fake-bridge";
import { loadPageDocument } from "./helpers/page-document";
import { createTestStore } from "./helpers/store";

let bridge: FakeBridge;
let store: WorkerStore;

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const input = () => el<HTMLTextAreaElement>("chat-input");
const sendButton = () => el<HTMLButtonElement>("chat-send");
const bubbles = () =>
  Array.from(document.querySelectorAll("#chat-log .chat-message")).map((message) => [
    message.querySelector(".chat-message__label")?.textContent,
    message.querySelector(".chat-bubble")?.textContent,
  ]);

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

function type(text: string): void {
  input().value = text;
  input().dispatchEvent(new Event("input", { bubbles: true }));
}

function pressEnter(init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", {
    key: "Enter",
    bubbles: true,
    cancelable: true,
    ...init,
  });
  input().dispatchEvent(event);
  return event;
}

async function runningWorker(state = "IDLE"): Promise<void> {
  bridge.on("sidecarStatus", { ...IDLE_STATUS, state });
  await store.refreshStatus();
}

function chatCalls() {
  return bridge.calls.filter((call) => call.cmd === "workerChat");
}

beforeEach(() => {
  loadPageDocument();
  bridge = installFakeBridge();
  ({ store } = createTestStore());
  mountChatScreen(store);
});

afterEach(() => {
  delete window.__NURV__;
});

describe("the chat panel", () => {
  it("starts unavailable until a status says a worker runs", async () => {
    expect(el("chat-empty").textContent).toBe(
      "Ask the network a question. Replies use your worker session, not an API key.",
    );
    expect(el("chat-stopped").textContent).toBe("Start the worker to use free chat.");
    expect(el("chat-stopped").hidden).toBe(false);
    expect(input().disabled).toBe(true);
    expect(sendButton().disabled).toBe(true);
    expect(el("chat-remaining").textContent).toBe("10 of 10 free chats left today");
    expect(el("chat-limit-chip").textContent).toBe("10 free chats/day");
    expect(el("chat-form").getAttribute("aria-busy")).toBe("false");

    await runningWorker("STARTING");
    expect(el("chat-stopped").hidden).toBe(true);
    expect(input().disabled).toBe(false);
    expect(sendButton().disabled).toBe(true); // nothing typed yet
    type("hello");
    expect(sendButton().disabled).toBe(false);
    type("  \n ");
    expect(sendButton().disabled).toBe(true);
  });

  it("sends with Enter, shows the user's message at once, then the reply", async () => {
    await runningWorker();
    const reply = deferred<unknown>();
    bridge.on("workerChat", () => reply.promise);

    type("What is 2+2?");
    const enter = pressEnter();
    expect(enter.defaultPrevented).toBe(true);
    await settle();
    expect(chatCalls()).toEqual([
      { cmd: "workerChat", args: { messages: [{ role: "user", content: "What is 2+2?" }] } },
    ]);
    expect(bubbles()).toEqual([["You", "What is 2+2?"]]);
    expect(el("chat-empty").hidden).toBe(true);
    expect(el("chat-status").textContent).toBe("Sending…");
    expect(el("chat-status").dataset.kind).toBe("sending");
    expect(el("chat-form").getAttribute("aria-busy")).toBe("true");
    expect(input().disabled).toBe(true);
    expect(el<HTMLButtonElement>("chat-new").disabled).toBe(true);

    // A second send while one is in flight is ignored.
    el<HTMLFormElement>("chat-form").requestSubmit();
    await settle();
    expect(chatCalls()).toHaveLength(1);

    const first = document.querySelector("#chat-log .chat-message");
    reply.resolve({ output: " Four. ", remaining: 8, limit: 10 });
    await settle();
    expect(bubbles()).toEqual([
      ["You", "What is 2+2?"],
      ["NURV worker", "Four."],
    ]);
    // Appended, not redrawn: the first message is still the same element.
    expect(document.querySelector("#chat-log .chat-message")).toBe(first);
    expect(input().value).toBe("");
    expect(input().disabled).toBe(false);
    expect(document.activeElement).toBe(input());
    expect(el("chat-status").textContent).toBe("");
    expect(el("chat-status").dataset.kind).toBe("");
    expect(el("chat-remaining").textContent).toBe("8 of 10 free chats left today");
  });

  it("sends the conversation so far with each new message", async () => {
    await runningWorker();
    bridge.on("workerChat", (args: { messages: unknown[] }) => ({
      output: `reply ${args.messages.length}`,
      remaining: 9,
      limit: 10,
    }));
    type("one");
    pressEnter();
    await settle();
    type("two");
    pressEnter();
    await settle();
    expect(chatCalls()[1]?.args).toEqual({
      messages: [
        { role: "user", content: "one" },
        { role: "assistant", content: "reply 1" },
        { role: "user", content: "two" },
      ],
    });
  });

  it("shows message content as plain text, never as markup", async () => {
    await runningWorker();
    bridge.on("workerChat", {
      output: '<img src=x onerror="alert(1)"><b>bold</b>',
      remaining: 9,
      limit: 10,
    });
    type("<script>alert(1)</script>");
    pressEnter();
    await settle();
    expect(bubbles()).toEqual([
      ["You", "<script>alert(1)</script>"],
      ["NURV worker", '<img src=x onerror="alert(1)"><b>bold</b>'],
    ]);
    expect(document.querySelector("#chat-log img, #chat-log b, #chat-log script")).toBeNull();
  });

  it.each([
    ["Shift+Enter", { shiftKey: true }],
    ["Enter during an input-method composition", { isComposing: true }],
  ])("%s does not send", async (_name, init) => {
    await runningWorker();
    type("line one");
    const event = pressEnter(init);
    await settle();
    expect(event.defaultPrevented).toBe(false);
    expect(chatCalls()).toHaveLength(0);
  });

  it("sends nothing when the field holds only blanks", async () => {
    await runningWorker();
    type("   ");
    pressEnter();
    await settle();
    expect(chatCalls()).toHaveLength(0);
  });

  it("takes the message back on a failure, keeps the draft and shows the code's text", async () => {
    await runningWorker("STARTING");
    bridge.fail("workerChat", { code: "WORKER_CHAT_UNAVAILABLE", message: "worker not ready" });
    type("hello?");
    pressEnter();
    await settle();
    expect(bubbles()).toEqual([]);
    expect(el("chat-empty").hidden).toBe(false);
    expect(input().value).toBe("hello?");
    expect(el("chat-status").textContent).toBe(
      "No worker is available to answer right now. Try again in a moment.",
    );
    expect(el("chat-status").dataset.kind).toBe("error");
    expect(document.activeElement).toBe(input());
  });

  it("shows an empty reply as a failure and keeps the allowance", async () => {
    await runningWorker();
    bridge.on("workerChat", { output: "  ", remaining: 0, limit: 10 });
    type("hi");
    pressEnter();
    await settle();
    expect(bubbles()).toEqual([]);
    expect(input().value).toBe("hi");
    expect(el("chat-status").textContent).toBe(
      "Chat is unavailable right now. Try again in a moment.",
    );
    expect(el("chat-remaining").textContent).toBe("10 of 10 free chats left today");
  });

  it("shows the daily limit with 0 left, and New chat keeps the 0", async () => {
    await runningWorker();
    bridge.on("workerChat", { output: "first", remaining: 1, limit: 3 });
    type("a");
    pressEnter();
    await settle();
    bridge.fail("workerChat", { code: "WORKER_CHAT_LIMIT_REACHED", message: "limit" });
    type("b");
    pressEnter();
    await settle();
    expect(el("chat-status").textContent).toBe(
      "Daily free chat limit reached. It resets at 00:00 UTC.",
    );
    expect(el("chat-remaining").textContent).toBe("0 of 3 free chats left today");
    expect(bubbles()).toEqual([
      ["You", "a"],
      ["NURV worker", "first"],
    ]);

    el("chat-new").click();
    expect(bubbles()).toEqual([]);
    expect(el("chat-empty").hidden).toBe(false);
    expect(input().value).toBe("");
    expect(el("chat-status").textContent).toBe("");
    expect(el("chat-remaining").textContent).toBe("0 of 3 free chats left today");
    expect(document.activeElement).toBe(input());
  });

  it("keeps the conversation visible but closed when the worker stops", async () => {
    await runningWorker();
    bridge.on("workerChat", { output: "hello", remaining: 9, limit: 10 });
    type("hi");
    pressEnter();
    await settle();
    await runningWorker("PAUSED");
    expect(bubbles()).toHaveLength(2);
    expect(el("chat-stopped").hidden).toBe(false);
    expect(input().disabled).toBe(true);
    expect(sendButton().disabled).toBe(true);
  });

  it("scrolls the transcript to its end when a message is added", async () => {
    await runningWorker();
    const log = el("chat-log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 900 });
    bridge.on("workerChat", { output: "hello", remaining: 9, limit: 10 });
    type("hi");
    pressEnter();
    await settle();
    expect(log.scrollTop).toBe(900);
  });

  it("scrolls to the end at the next frame when the panel is shown again", async () => {
    const panel = el("panel-chat");
    const log = el("chat-log");
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 700 });
    panel.hidden = true;
    log.scrollTop = 0;
    panel.hidden = false;
    await settle();
    await new Promise((done) => requestAnimationFrame(() => done(null)));
    expect(log.scrollTop).toBe(700);
  });
});
