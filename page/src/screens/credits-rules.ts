// What the credits screen shows for a store snapshot: balance figures, recent wallet events and
// the message line.
import type { StoreSnapshot } from "../store";
import type { WalletEvent } from "../types";

/** At most this many wallet events are listed. */
export const CREDITS_RECENT_MAX = 10;
export const NO_FIGURE = "—";

export const CREDITS_STOPPED_STATES: readonly string[] = ["DOWN", "PAUSED", "ERROR"];

export const CREDITS_TEXTS = {
  stopped: "Start the worker to sync your balance.",
  waiting: "Waiting for the first wallet sync…",
  noCredits: "No credits yet. Keep the worker running and complete a job.",
  noActivity: "No recent activity.",
} as const;

const unitsFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const dateParts = new Intl.DateTimeFormat("en-US", {
  month: "short",
  day: "numeric",
  year: "numeric",
  timeZone: "UTC",
});

/** Whole units with US digit grouping (12,345); "—" for a value that is not a finite number. */
export function formatUnits(n: number): string {
  if (typeof n !== "number" || !Number.isFinite(n)) return NO_FIGURE;
  return unitsFormat.format(Math.trunc(n) + 0); // + 0 turns -0 into 0
}

/** A signed amount: "+" for 0 and above, "-" below (+0, +1,250, -40). */
export function formatAmount(n: number): string {
  if (typeof n !== "number" || !Number.isFinite(n)) return NO_FIGURE;
  return (n >= 0 ? "+" : "-") + formatUnits(Math.abs(n));
}

function eventTime(text: unknown): number {
  return typeof text === "string" ? Date.parse(text) : Number.NaN;
}

/** The event's date in UTC as "Jan 5, 2025"; a text that is not a date is shown as it is. */
export function formatEventDate(text: string): string {
  const time = eventTime(text);
  if (Number.isNaN(time)) return typeof text === "string" ? text : "";
  const parts: Record<string, string> = {};
  for (const { type, value } of dateParts.formatToParts(time)) parts[type] = value;
  return `${parts.month} ${parts.day}, ${(parts.year ?? "").padStart(4, "0")}`;
}

export function eventLabel(event: Pick<WalletEvent, "kind" | "modelKey">): string {
  if (event.kind === "uptime_bonus") return "Availability bonus";
  const model = event.modelKey;
  return typeof model === "string" && model !== "" ? `Job reward · ${model}` : "Job reward";
}

export interface RecentEvent {
  id: string;
  label: string;
  amount: string;
  date: string;
}

/**
 * The newest events first, at most ten. An unreadable date counts as older than every other;
 * events with equal times keep the worker's order.
 */
export function recentEvents(events: readonly WalletEvent[] | undefined): RecentEvent[] {
  if (!Array.isArray(events)) return [];
  return events
    .map((event) => ({ event, time: eventTime(event.createdAt) }))
    .sort((a, b) => {
      const aUnread = Number.isNaN(a.time);
      const bUnread = Number.isNaN(b.time);
      if (aUnread || bUnread) return Number(aUnread) - Number(bUnread);
      return b.time - a.time;
    })
    .slice(0, CREDITS_RECENT_MAX)
    .map(({ event }) => ({
      id: String(event.id),
      label: eventLabel(event),
      amount: formatAmount(event.amountUnits),
      date: formatEventDate(event.createdAt),
    }));
}

export interface CreditsView {
  balance: string;
  today: string;
  lifetime: string;
  events: RecentEvent[];
  /** The message line's text; empty means the line is hidden. */
  message: string;
  /** The store's status error, or null. */
  error: string | null;
}

export function creditsView(snapshot: StoreSnapshot): CreditsView {
  const { status, error } = snapshot;
  const blank = { balance: NO_FIGURE, today: NO_FIGURE, lifetime: NO_FIGURE, events: [], error };
  if (status === null || CREDITS_STOPPED_STATES.includes(status.state)) {
    return { ...blank, message: CREDITS_TEXTS.stopped };
  }
  const wallet = status.wallet;
  if (wallet === undefined || wallet === null) {
    return { ...blank, message: CREDITS_TEXTS.waiting };
  }
  const events = recentEvents(wallet.recent);
  let message = "";
  if (events.length === 0) {
    if (wallet.balanceUnits === 0) message = CREDITS_TEXTS.noCredits;
    else if (wallet.balanceUnits > 0) message = CREDITS_TEXTS.noActivity;
  }
  return {
    balance: formatUnits(wallet.balanceUnits),
    today: formatUnits(wallet.todayEarnedUnits),
    lifetime: formatUnits(wallet.lifetimeEarnedUnits),
    events,
    message,
    error,
  };
}
