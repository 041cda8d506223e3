// The Chat, credits and Diagnostics panels carry the ids, roles and labels that assistive
// technology and the screens' code rely on.
import { beforeEach, describe, expect, it } from "vitest";
import { loadPageDocument } from "./helpers/page-document";

beforeEach(() => {
  loadPageDocument();
});

function attributes(selector: string, names: string[]): Record<string, string | null> {
  const element = document.querySelector(selector);
  if (element === null) throw new Error(`no ${selector}`);
  return Object.fromEntries(names.map((name) => [name, element.getAttribute(name)]));
}

const text = (selector: string) => document.querySelector(selector)?.textContent?.trim();

describe("the panels' markup", () => {
  it.each([
    ["#chat-limit-chip", { class: "chip chat-chip" }],
    ["#chat-new", { class: "chat-new", type: "button" }],
    [
      "#chat-remaining",
      { class: "chat-remaining", role: "status", "aria-live": "polite", "aria-atomic": "true" },
    ],
    [
      "#chat-log",
      {
        class: "chat-log",
        role: "log",
        "aria-label": "Chat transcript",
        "aria-live": "polite",
        "aria-relevant": "additions",
      },
    ],
    ["#chat-empty", { class: "chat-empty" }],
    [
      "#chat-status",
      { class: "chat-status", role: "status", "aria-live": "polite", "aria-atomic": "true" },
    ],
    ["#chat-stopped", { class: "chat-stopped", role: "status", "aria-live": "polite", hidden: "" }],
    ["#chat-form", { class: "chat-composer", novalidate: "" }],
    [
      "#chat-input",
      {
        class: "chat-input",
        name: "message",
        rows: "2",
        maxlength: "8000",
        placeholder: "Ask the network a question",
        "aria-describedby": "chat-composer-hint",
        disabled: "",
      },
    ],
    ["#chat-send", { class: "primary", type: "submit", disabled: "" }],
    ["#credits-list", { class: "credits-list", "aria-label": "Recent credit activity" }],
    [
      "#credits-empty",
      { class: "hint credits-empty", role: "status", "aria-live": "polite", "aria-atomic": "true" },
    ],
    ["#credits-error", { class: "error", role: "alert", hidden: "" }],
    [".credits-recovery", { "aria-labelledby": "credits-recovery-title" }],
    ["#credits-recovery-copy", { class: "secondary", type: "button", hidden: "" }],
    ["#credits-recovery-status", { class: "hint", role: "status", "aria-live": "polite" }],
    ["#diagnostics-build", { class: "primary" }],
    ["#diagnostics-status", { class: "hint", "aria-live": "polite" }],
    ["#diagnostics-preview", { rows: "16", spellcheck: "false", readonly: "" }],
  ])("%s", (selector, expected) => {
    expect(attributes(selector, Object.keys(expected))).toEqual(expected);
  });

  it.each([
    ["#panel-chat h2", "Chat"],
    ['label[for="chat-input"].chat-label', "Message"],
    ["#chat-send", "Send"],
    ["#chat-new", "New chat"],
    ["#chat-composer-hint", "Enter to send. Shift+Enter adds a new line."],
    ["#panel-credits h2", "NURV credits"],
    [".credits-chip", "Beta - not spendable"],
    ["#credits-balance", "—"],
    [".credits-unit", "NURV credits"],
    ["#credits-today", "—"],
    ["#credits-lifetime", "—"],
    ["#credits-recovery-title", "Wallet recovery code"],
    ["#credits-recovery-code", "Not available yet"],
    ["#credits-recovery-copy", "Copy"],
    ["#panel-diagnostics h2", "Diagnostics"],
    ["#diagnostics-build", "Create diagnostics file"],
    ["#diagnostics-copy", "Copy preview"],
  ])("%s reads %s", (selector, expected) => {
    expect(text(selector)).toBe(expected);
  });

  it("nests the transcript's empty-state paragraph and the preview's label", () => {
    expect(document.querySelector("#chat-log > #chat-empty")).not.toBeNull();
    expect(document.querySelector("label.field #diagnostics-preview")).not.toBeNull();
    expect(document.querySelector(".chat-composer-row > #chat-input + #chat-send")).not.toBeNull();
  });
});
