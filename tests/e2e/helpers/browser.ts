// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium, type Browser } from "playwright-core";

export const CHROMIUM_PATH = process.env.NURV_CHROMIUM ?? "/usr/bin/chromium";

/** Flags that keep Chromium quiet on a closed network and let it run as root. */
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Starts a headless Chromium with a fresh temporary profile. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
}
