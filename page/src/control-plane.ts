// The control-plane address the worker connects to, kept in the page's one local-storage value.

/** The public NURV control plane. */
export const DEFAULT_CONTROL_PLANE_URL = "https://control.nurv.network";

export const CONTROL_PLANE_URL_KEY = "tarnek.worker.controlPlaneUrl";

/** Trims the text and removes every trailing "/"; an empty result means the default address. */
export function normalizeControlPlaneUrl(text: string): string {
  const trimmed = text.trim().replace(/\/+$/, "");
  return trimmed === "" ? DEFAULT_CONTROL_PLANE_URL : trimmed;
}

/** The stored address, normalized; the default when nothing is stored or storage is unreadable. */
export function loadControlPlaneUrl(): string {
  try {
    const stored = window.localStorage.getItem(CONTROL_PLANE_URL_KEY);
    return normalizeControlPlaneUrl(stored ?? DEFAULT_CONTROL_PLANE_URL);
  } catch {
    return DEFAULT_CONTROL_PLANE_URL;
  }
}

/** Writes the address; a failing write is ignored (the address then lasts for this run only). */
export function storeControlPlaneUrl(url: string): void {
  try {
    window.localStorage.setItem(CONTROL_PLANE_URL_KEY, url);
  } catch {
    // Storage is unavailable or full.
  }
}

/** True for an absolute http: or https: address. Callers trim the text first. */
export function isHttpAddress(text: string): boolean {
  try {
    const { protocol } = new URL(text);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}
