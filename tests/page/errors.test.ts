import { describe, expect, it } from "vitest";
import {
  FALLBACK_ERROR_MESSAGE,
  errorMessage,
  gateRefusalMessage,
  isGateRefusal,
} from "../../page/src/errors";

describe("errorMessage", () => {
  it.each([
    ["a plain text, untrimmed", "  shell refused  ", "  shell refused  "],
    ["an empty text", "", FALLBACK_ERROR_MESSAGE],
    ["a blank text", "   ", FALLBACK_ERROR_MESSAGE],
    [
      "a CoreError, whatever its code",
      { code: "SPAWN_FAILED", message: "cannot start" },
      "cannot start",
    ],
    ["a record with a blank message", { code: "X", message: "  " }, FALLBACK_ERROR_MESSAGE],
    ["a record with a non-text message", { message: 42 }, FALLBACK_ERROR_MESSAGE],
    ["an empty record", {}, FALLBACK_ERROR_MESSAGE],
    ["a run-time error", new Error("boom"), "boom"],
    ["a run-time error with a blank message", new Error(" "), " "],
    ["a run-time error without a message", new Error(""), FALLBACK_ERROR_MESSAGE],
    ["null", null, FALLBACK_ERROR_MESSAGE],
    ["undefined", undefined, FALLBACK_ERROR_MESSAGE],
    ["a number", 7, FALLBACK_ERROR_MESSAGE],
  ])("%s", (_label, value, expected) => {
    expect(errorMessage(value)).toBe(expected);
  });
});

describe("gate refusals", () => {
  it.each([
    [
      "POLICY_DISABLED",
      true,
      "The worker was not started because contribution is turned off in Limits.",
    ],
    [
      "OUTSIDE_ACTIVE_HOURS",
      true,
      "The worker was not started because the current time is outside your active hours. Start it when the window opens.",
    ],
    [
      "NOT_IDLE",
      true,
      "The worker was not started because this computer has not been idle for the time set in Limits.",
    ],
    ["POLICY_INVALID", true, "native text"],
    ["SPAWN_FAILED", false, "native text"],
  ])("%s", (code, refusal, text) => {
    const failure = { code, message: "native text" };
    expect(isGateRefusal(failure)).toBe(refusal);
    expect(gateRefusalMessage(failure)).toBe(text);
  });

  it("is never a refusal without a text code", () => {
    expect(isGateRefusal("POLICY_DISABLED")).toBe(false);
    expect(isGateRefusal(null)).toBe(false);
    expect(isGateRefusal({ code: 1 })).toBe(false);
    expect(gateRefusalMessage({ message: "why" })).toBe("why");
  });
});
