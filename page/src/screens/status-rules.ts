// What the Status screen shows for a worker state: uptime text, hint and button visibility.

export const TURNED_OFF_HINT =
  "Contribution is turned off in Limits. Turn it on to start the worker.";

export const STATE_HINTS: Readonly<Record<string, string>> = {
  DOWN: "The worker is not running. Enroll this computer or press Start contributing.",
  STARTING: "The worker is starting and will report in a moment.",
  PAUSED: "The worker is stopped and will wait until you resume.",
  ERROR:
    "The worker stopped after repeated failures. Read the last error, then try Start contributing again.",
  IDLE: "The worker is connected and waiting for NURV to send a job.",
  RESERVED: "NURV assigned a job; the worker is preparing it.",
  LOADING: "The worker is loading the model this job needs.",
  EXECUTING: "The worker is producing tokens for a job.",
};

export const PAUSABLE_STATES: readonly string[] = [
  "IDLE",
  "RESERVED",
  "LOADING",
  "EXECUTING",
  "STARTING",
];

/** Milliseconds as a short uptime text: "59 s", "1 h 1 min", "1 d 1 h"; "—" for none. */
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return "—";
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) {
    const restMinutes = minutes % 60;
    return restMinutes === 0 ? `${hours} h` : `${hours} h ${restMinutes} min`;
  }
  const days = Math.floor(hours / 24);
  const restHours = hours % 24;
  return restHours === 0 ? `${days} d` : `${days} d ${restHours} h`;
}

/** The line under the state; `turnedOff` means a saved policy has contribution switched off. */
export function stateHint(state: string, turnedOff: boolean): string {
  if (turnedOff && state === "DOWN") return TURNED_OFF_HINT;
  return Object.hasOwn(STATE_HINTS, state) ? (STATE_HINTS[state] as string) : "";
}

export interface StatusButtonRules {
  startVisible: boolean;
  startDisabled: boolean;
  pauseVisible: boolean;
  resumeVisible: boolean;
  stopVisible: boolean;
}

/** Which action buttons a state offers; Revoke is always offered. */
export function statusButtonRules(state: string, turnedOff: boolean): StatusButtonRules {
  return {
    startVisible: (state === "DOWN" || state === "ERROR") && !turnedOff,
    startDisabled: turnedOff,
    pauseVisible: PAUSABLE_STATES.includes(state),
    resumeVisible: state === "PAUSED",
    stopVisible: state !== "DOWN",
  };
}

/** The first error text that is present (an empty text counts), or null when there is none. */
export function firstErrorText(
  ...candidates: ReadonlyArray<string | null | undefined>
): string | null {
  for (const candidate of candidates) {
    if (candidate !== undefined && candidate !== null) return candidate;
  }
  return null;
}

const countFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/** A counter with English (United States) digit grouping, e.g. 1,234,567. */
export function formatCount(value: number | undefined): string {
  return countFormat.format(value ?? 0);
}
