// The notice line: one message at a time, non-error notices hide after a while, and a sticky
// text (the legacy-wallet warning) stays in front of every later notice.
import type { DataDirStatus, NoticeKind } from "../types";

export const NOTICE_HIDE_MS = 8_000;

export interface NoticeLine {
  showNotice(kind: NoticeKind, text: string): void;
  showStickyNotice(kind: NoticeKind, text: string): void;
}

/** Drives one notice element. */
export function createNoticeLine(element: HTMLElement): NoticeLine {
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  let sticky: string | null = null;

  function cancelAutoHide(): void {
    if (hideTimer !== undefined) clearTimeout(hideTimer);
    hideTimer = undefined;
  }

  function show(kind: NoticeKind, text: string): void {
    element.textContent = text;
    element.dataset.kind = kind;
    element.hidden = false;
  }

  return {
    showNotice(kind, text) {
      cancelAutoHide();
      if (sticky !== null) {
        show(kind === "error" ? "error" : "warning", `${sticky} ${text}`);
        return;
      }
      show(kind, text);
      if (kind !== "error") {
        hideTimer = setTimeout(() => {
          hideTimer = undefined;
          element.hidden = true;
        }, NOTICE_HIDE_MS);
      }
    },
    showStickyNotice(kind, text) {
      cancelAutoHide();
      sticky = text;
      show(kind, text);
    },
  };
}

/** The warning shown while the previous product's wallet folder is still in use, or null. */
export function legacyWalletNotice(status: DataDirStatus): string | null {
  if (!status.legacyFallback) return null;
  const warning = typeof status.warning === "string" ? status.warning.trim() : "";
  const advice = warning !== "" ? warning : "Close Tarnek Worker and restart NURV to retry.";
  return (
    "NURV could not copy your Tarnek wallet. Your existing wallet is still in use; do not " +
    `uninstall Tarnek Worker until the copy succeeds. ${advice}`
  );
}
