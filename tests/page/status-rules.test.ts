import { describe, expect, it } from "vitest";
import {
  firstErrorText,
  formatDuration,
  stateHint,
  statusButtonRules,
  STATE_HINTS,
  TURNED_OFF_HINT,
} from "../../page/src/screens/status-rules";

describe("formatDuration", () => {
  it.each([
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [0, "—"],
    [-5, "—"],
    [999, "0 s"],
    [59_999, "59 s"],
    [60_000, "1 min"],
    [3_599_999, "59 min"],
    [3_600_000, "1 h"],
    [3_660_000, "1 h 1 min"],
    [86_399_999, "23 h 59 min"],
    [86_400_000, "1 d"],
    [90_000_000, "1 d 1 h"],
    [93_000_000, "1 d 1 h"],
    [10 * 86_400_000 + 23 * 3_600_000, "10 d 23 h"],
  ])("%s ms gives %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("state hint", () => {
  it("uses the turned-off text only for a stopped worker", () => {
    expect(stateHint("DOWN", true)).toBe(TURNED_OFF_HINT);
    expect(stateHint("ERROR", true)).toBe(STATE_HINTS.ERROR);
    expect(stateHint("DOWN", false)).toBe(STATE_HINTS.DOWN);
  });

  it.each(["RUNNING", "", "toString", "constructor"])(
    "is empty for the unknown state %j",
    (state) => {
      expect(stateHint(state, false)).toBe("");
    },
  );
});

describe("status buttons", () => {
  // [state, start, pause, resume, stop]
  it.each([
    ["DOWN", true, false, false, false],
    ["STARTING", false, true, false, true],
    ["IDLE", false, true, false, true],
    ["RESERVED", false, true, false, true],
    ["LOADING", false, true, false, true],
    ["EXECUTING", false, true, false, true],
    ["PAUSED", false, false, true, true],
    ["ERROR", true, false, false, true],
    ["RUNNING", false, false, false, true],
  ])("%s", (state, start, pause, resume, stop) => {
    expect(statusButtonRules(state, false)).toEqual({
      startVisible: start,
      startDisabled: false,
      pauseVisible: pause,
      resumeVisible: resume,
      stopVisible: stop,
    });
  });

  it.each(["DOWN", "ERROR"])("offers no start in %s while contribution is off", (state) => {
    const rules = statusButtonRules(state, true);
    expect(rules.startVisible).toBe(false);
    expect(rules.startDisabled).toBe(true);
  });
});

describe("error line precedence", () => {
  it.each([
    ["refresh error first", ["refresh", "worker", "supervisor"], "refresh"],
    ["then the worker's", [null, "worker", "supervisor"], "worker"],
    ["then the supervisor's", [undefined, undefined, "supervisor"], "supervisor"],
    ["an empty text counts", [null, "", "supervisor"], ""],
    ["none present", [null, undefined, null], null],
  ] as const)("%s", (_name, candidates, expected) => {
    expect(firstErrorText(...candidates)).toBe(expected);
  });
});
