import { beforeEach, describe, expect, it, vi } from "vitest";
import { revealFeedback } from "../../page/src/frame/reveal";

// jsdom lays nothing out: each case gives the line's box in a 960 by 680 window.
describe("revealFeedback", () => {
  let panel: HTMLElement;
  let line: HTMLElement;
  let scrolls: ReturnType<typeof vi.fn<(options?: ScrollIntoViewOptions | boolean) => void>>;

  beforeEach(() => {
    document.body.innerHTML = '<section id="panel"><p id="line">Saved.</p></section>';
    panel = document.getElementById("panel")!;
    line = document.getElementById("line")!;
    scrolls = vi.fn<(options?: ScrollIntoViewOptions | boolean) => void>();
    line.scrollIntoView = scrolls;
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(680);
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(960);
  });

  const box = (top: number, bottom: number) =>
    vi
      .spyOn(line, "getBoundingClientRect")
      .mockReturnValue(DOMRect.fromRect({ x: 20, y: top, width: 600, height: bottom - top }));

  it.each([
    ["below the fold", 700, 720, true],
    ["cut by the bottom edge", 670, 690, true],
    ["above the window", -30, -10, true],
    ["in view", 600, 620, false],
    ["a fraction of a pixel over the edge", 658.1, 680.2, false],
  ])("scrolls to a line %s: %s", (_name, top, bottom, scrolled) => {
    box(top, bottom);
    revealFeedback(line);
    expect(scrolls.mock.calls).toEqual(scrolled ? [[{ block: "nearest", inline: "nearest" }]] : []);
  });

  it.each([
    ["hidden itself", () => (line.hidden = true)],
    ["in a hidden panel", () => (panel.hidden = true)],
  ])("leaves a line %s alone", (_name, hide) => {
    box(700, 720);
    hide();
    revealFeedback(line);
    expect(scrolls).not.toHaveBeenCalled();
  });
});
