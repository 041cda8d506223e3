// Element look-up for the frame and the screens. Every element is looked up once, at mount time.

export type ElementRoot = ParentNode;

/** The first element under root matching the selector; throws when there is none. */
export function requireElement<T extends Element = HTMLElement>(
  root: ElementRoot,
  selector: string,
): T {
  const element = root.querySelector<T>(selector);
  if (element === null) throw new Error(`NURV Worker UI is missing ${selector}`);
  return element;
}

/** Every element under root matching the selector, in document order. */
export function allElements<T extends Element = HTMLElement>(
  root: ElementRoot,
  selector: string,
): T[] {
  return Array.from(root.querySelectorAll<T>(selector));
}

// Writers for renders that run on every status tick. Each compares with what the element shows
// and writes only a change: re-writing an equal value still makes the engine recompute style and
// layout and repaint, every two seconds for as long as the window is open.

/** Sets the element's text when it differs from the text shown. */
export function setText(element: Node, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

/** Sets an attribute when its value differs. */
export function setAttr(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/** Shows or hides the element when its hidden flag differs. */
export function setHidden(element: HTMLElement, hidden: boolean): void {
  if (element.hidden !== hidden) element.hidden = hidden;
}

/** Enables or disables a control when its disabled flag differs. */
export function setDisabled(
  element: HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement,
  disabled: boolean,
): void {
  if (element.disabled !== disabled) element.disabled = disabled;
}
