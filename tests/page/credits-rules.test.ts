import { describe, expect, it } from "vitest";
import {
  creditsView,
  eventLabel,
  formatAmount,
  formatEventDate,
  formatUnits,
  recentEvents,
} from "../../page/src/screens/credits-rules";
import type { StatusView, WalletEvent, WalletSnapshot } from "../../page/src/types";

function wallet(overrides: Partial<WalletSnapshot> = {}): WalletSnapshot {
  return {
    currency: "NURV",
    spendable: false,
    beta: true,
    balanceUnits: 0,
    todayEarnedUnits: 0,
    lifetimeEarnedUnits: 0,
    recent: [],
    ...overrides,
  };
}

function status(state: string, walletSnapshot?: WalletSnapshot): StatusView {
  return {
    state,
    jobsCompleted: 0,
    tokensProduced: 0,
    uptimeMs: 0,
    restarts: 0,
    ...(walletSnapshot ? { wallet: walletSnapshot } : {}),
  };
}

function event(id: string, createdAt: string, overrides: Partial<WalletEvent> = {}): WalletEvent {
  return {
    id,
    kind: "job_reward",
    amountUnits: 10,
    modelKey: "qrb5:latest",
    createdAt,
    ...overrides,
  };
}

describe("recentEvents", () => {
  it("lists the ten newest first, with unreadable dates last", () => {
    const events = [
      event("bad-1", "not a date"),
      ...Array.from({ length: 10 }, (_, day) =>
        event(`d${day + 1}`, `2025-01-${String(day + 1).padStart(2, "0")}T12:00:00Z`),
      ),
      event("bad-2", ""),
    ];
    // 12 events: the ten dated ones fill the list, newest first; the two unreadable are cut.
    expect(recentEvents(events).map((e) => e.id)).toEqual([
      "d10",
      "d9",
      "d8",
      "d7",
      "d6",
      "d5",
      "d4",
      "d3",
      "d2",
      "d1",
    ]);
  });

  it("puts unreadable dates after every readable one, in the worker's order", () => {
    const events = [
      event("bad-1", "soon"),
      event("old", "2020-06-01T00:00:00Z"),
      event("bad-2", "later"),
      event("new", "2025-06-01T00:00:00Z"),
    ];
    expect(recentEvents(events).map((e) => [e.id, e.date])).toEqual([
      ["new", "Jun 1, 2025"],
      ["old", "Jun 1, 2020"],
      ["bad-1", "soon"],
      ["bad-2", "later"],
    ]);
  });

  it("keeps the worker's order for equal times and does not change the list it was given", () => {
    const events = [event("a", "2025-01-05T00:00:00Z"), event("b", "2025-01-05T00:00:00.000Z")];
    const copy = structuredClone(events);
    expect(recentEvents(events).map((e) => e.id)).toEqual(["a", "b"]);
    expect(events).toEqual(copy);
  });

  it("makes each event's label, amount and date", () => {
    expect(recentEvents([event("e1", "2025-01-05T23:59:59Z", { amountUnits: 1250 })])).toEqual([
      { id: "e1", label: "Job reward · qrb5:latest", amount: "+1,250", date: "Jan 5, 2025" },
    ]);
  });

  it("answers nothing for a missing list", () => {
    expect(recentEvents(undefined)).toEqual([]);
  });
});

describe("event labels and amounts", () => {
  it.each([
    [{ kind: "uptime_bonus", amountUnits: 5, modelKey: "qrb5" }, "Availability bonus", "+5"],
    [
      { kind: "job_reward", amountUnits: -3, modelKey: "qrb5:latest" },
      "Job reward · qrb5:latest",
      "-3",
    ],
    [{ kind: "job_reward", amountUnits: 0, modelKey: "" }, "Job reward", "+0"],
    [{ kind: "anything", amountUnits: 12_345 }, "Job reward", "+12,345"],
  ])("%j", (fields, label, amount) => {
    expect(eventLabel(fields)).toBe(label);
    expect(formatAmount(fields.amountUnits)).toBe(amount);
  });
});

describe("number and date formats", () => {
  it.each([
    [12_345, "12,345", "+12,345"],
    [0, "0", "+0"],
    [-40, "-40", "-40"],
    [1_234_567.9, "1,234,567", "+1,234,567"],
    [-0.5, "0", "-0"],
    [Number.NaN, "—", "—"],
    [Number.POSITIVE_INFINITY, "—", "—"],
  ])("%s", (n, units, amount) => {
    expect(formatUnits(n)).toBe(units);
    expect(formatAmount(n)).toBe(amount);
  });

  it.each([
    ["2025-01-05T10:00:00Z", "Jan 5, 2025"],
    ["2025-01-05T23:30:00-05:00", "Jan 6, 2025"], // shown in UTC
    ["2024-12-31", "Dec 31, 2024"],
    ["yesterday", "yesterday"],
    ["", ""],
  ])("%s is shown as %s", (text, shown) => {
    expect(formatEventDate(text)).toBe(shown);
  });
});

describe("creditsView", () => {
  const dashes = { balance: "—", today: "—", lifetime: "—", events: [] };
  it.each([
    ["no status", null, { ...dashes, message: "Start the worker to sync your balance." }],
    [
      "stopped",
      status("DOWN", wallet()),
      { ...dashes, message: "Start the worker to sync your balance." },
    ],
    [
      "paused",
      status("PAUSED", wallet({ balanceUnits: 5 })),
      { ...dashes, message: "Start the worker to sync your balance." },
    ],
    ["failed", status("ERROR"), { ...dashes, message: "Start the worker to sync your balance." }],
    [
      "no wallet yet",
      status("STARTING"),
      { ...dashes, message: "Waiting for the first wallet sync…" },
    ],
    [
      "an empty wallet",
      status("IDLE", wallet()),
      {
        balance: "0",
        today: "0",
        lifetime: "0",
        message: "No credits yet. Keep the worker running and complete a job.",
      },
    ],
    [
      "a balance without events",
      status("IDLE", wallet({ balanceUnits: 250, lifetimeEarnedUnits: 1_250 })),
      { balance: "250", lifetime: "1,250", message: "No recent activity." },
    ],
    [
      "a negative balance without events",
      status("IDLE", wallet({ balanceUnits: -3 })),
      { balance: "-3", message: "" },
    ],
    [
      "a wallet with events",
      status(
        "EXECUTING",
        wallet({ balanceUnits: 0, todayEarnedUnits: 7, recent: [event("e", "2025-01-05")] }),
      ),
      { balance: "0", today: "7", message: "" },
    ],
  ])("%s", (_name, statusView, expected) => {
    expect(creditsView({ status: statusView, control: null, error: null })).toMatchObject(expected);
  });

  it("passes the status error on in every case", () => {
    const error = "Could not read the worker status: pipe closed";
    expect(creditsView({ status: null, control: null, error }).error).toBe(error);
    expect(creditsView({ status: status("IDLE", wallet()), control: null, error }).error).toBe(
      error,
    );
  });
});
