// The tab list: click or arrow keys select a tab and show its panel (roving tab index).
import { allElements, type ElementRoot } from "./dom";

const TAB_PREFIX = "tab-";
const PANEL_PREFIX = "panel-";

/** Sent to a panel (not bubbling) each time selecting its tab makes it visible. */
export const PANEL_SHOWN_EVENT = "panel-shown";

/** Wires every tab under root and selects the tab of the given name (e.g. "setup"). */
export function setupTabs(first: string, root: ElementRoot = document): void {
  const tabs = allElements<HTMLElement>(root, '[role="tab"]');
  const panels = allElements<HTMLElement>(root, '[role="tabpanel"]');

  function select(name: string, focus: boolean): void {
    for (const tab of tabs) {
      const selected = tab.id === TAB_PREFIX + name;
      tab.setAttribute("aria-selected", selected ? "true" : "false");
      tab.tabIndex = selected ? 0 : -1;
      if (selected && focus) tab.focus();
    }
    for (const panel of panels) {
      const hidden = panel.id !== PANEL_PREFIX + name;
      const shown = panel.hidden && !hidden;
      panel.hidden = hidden;
      if (shown) panel.dispatchEvent(new Event(PANEL_SHOWN_EVENT));
    }
  }

  const nameOf = (tab: HTMLElement): string => tab.id.slice(TAB_PREFIX.length);

  tabs.forEach((tab, index) => {
    tab.addEventListener("click", () => select(nameOf(tab), false));
    tab.addEventListener("keydown", (event) => {
      const count = tabs.length;
      let target: number;
      switch (event.key) {
        case "ArrowRight":
          target = (index + 1) % count;
          break;
        case "ArrowLeft":
          target = (index - 1 + count) % count;
          break;
        case "Home":
          target = 0;
          break;
        case "End":
          target = count - 1;
          break;
        default:
          return;
      }
      event.preventDefault();
      select(nameOf(tabs[target] as HTMLElement), true);
    });
  });

  select(first, false);
}
