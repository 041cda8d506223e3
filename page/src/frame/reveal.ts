// Brings a line of feedback (an error or a result under a form) into view when it is outside the
// window, so the user sees what happened; the focus stays where it is.

/** Whether the element's box lies wholly inside the window (a fraction of a pixel over counts as
 *  inside: scrolling moves by whole pixels). */
function inView(element: Element): boolean {
  const box = element.getBoundingClientRect();
  const height = window.innerHeight || document.documentElement.clientHeight;
  const width = window.innerWidth || document.documentElement.clientWidth;
  return box.top > -1 && box.left > -1 && box.bottom < height + 1 && box.right < width + 1;
}

/** Scrolls the least needed to show the element when it is shown but not wholly in view. */
export function revealFeedback(element: HTMLElement): void {
  if (element.closest("[hidden]") !== null) return;
  if (typeof element.scrollIntoView !== "function" || inView(element)) return;
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
}
