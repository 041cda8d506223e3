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
