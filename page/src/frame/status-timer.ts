// The status poll: one refresh every two seconds, skipped while the page is hidden.

export const STATUS_POLL_MS = 2_000;

export interface Refreshable {
  refreshStatus(): Promise<void>;
}

/** Starts the status timer; it runs for the page's life. Answers the interval id. */
export function startStatusTimer(
  store: Refreshable,
  doc: Document = document,
): ReturnType<typeof setInterval> {
  return setInterval(() => {
    if (doc.visibilityState === "hidden") return;
    void store.refreshStatus();
  }, STATUS_POLL_MS);
}
