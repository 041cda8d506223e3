// Labels for worker states, shared by the header chip and the Status screen.

const STATE_LABELS: Readonly<Record<string, string>> = {
  DOWN: "Stopped",
  STARTING: "Starting…",
  PAUSED: "Paused",
  ERROR: "Error",
  IDLE: "Ready for work",
  RESERVED: "Assigned",
  LOADING: "Loading model",
  EXECUTING: "Working",
};

/** The label of a state; any state without one is shown unchanged. */
export function stateLabel(state: string): string {
  return Object.hasOwn(STATE_LABELS, state) ? (STATE_LABELS[state] as string) : state;
}
