// The built page in a real browser: it boots against a fake bridge, loads its fonts and shows
// the frame in both colour schemes. Screenshots go to build/page-e2e/.
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { builtPageInChromium } from "./helpers/built-page";
import { installFakeBridge } from "./helpers/fake-bridge";
import { OUTPUT_DIR } from "./helpers/paths";

const ANSWERS = {
  dataDir: "C:\\Users\\ada\\AppData\\Roaming\\NURV",
  dataDirStatus: {
    path: "C:\\Users\\ada\\AppData\\Roaming\\NURV",
    legacyFallback: false,
    warning: null,
  },
  loadPolicy: null,
  sidecarStatus: {
    state: "IDLE",
    jobsCompleted: 3,
    tokensProduced: 1200,
    uptimeMs: 65_000,
    restarts: 0,
  },
  coreStatus: null,
};

const built = builtPageInChromium();

describe("the built page", () => {
  it.each([
    ["dark", "rgb(5, 8, 12)", "rgb(0, 240, 255)"],
    ["light", "rgb(244, 248, 250)", "rgb(0, 118, 132)"],
  ] as const)("boots and shows the frame in the %s scheme", async (scheme, background, accent) => {
    const context = await built.browser.newContext({
      colorScheme: scheme,
      viewport: { width: 960, height: 640 },
    });
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("requestfailed", (request) => problems.push(`failed: ${request.url()}`));
    page.on("response", (response) => {
      // Browsers ask for /favicon.ico on their own; the page itself asks only for its files.
      const url = new URL(response.url());
      if (response.status() !== 200 && url.pathname !== "/favicon.ico") {
        problems.push(`${response.status()}: ${url.pathname}`);
      }
    });
    await installFakeBridge(page, { answers: ANSWERS });

    await page.goto(`${built.server.origin}/index.html`);
    const chip = page.locator("#app-state-chip");
    await chip.waitFor({ state: "visible" });
    await expect.poll(() => chip.textContent(), { timeout: 30_000 }).toBe("Ready for work");
    expect(await page.locator("#data-dir").textContent()).toBe(ANSWERS.dataDir);
    expect(await page.getAttribute("#tab-setup", "aria-selected")).toBe("true");
    expect(await page.locator("#boot-error").isHidden()).toBe(true);

    const look = await page.evaluate(async () => {
      await document.fonts.ready;
      const tab = document.querySelector("#tab-setup")!;
      return {
        background: getComputedStyle(document.body).backgroundColor,
        underline: getComputedStyle(tab).borderBottomColor,
        inter: document.fonts.check('16px "Inter Variable"'),
        grotesk: document.fonts.check('700 16px "Space Grotesk Variable"'),
      };
    });
    expect(look).toEqual({
      background,
      underline: accent,
      inter: true,
      grotesk: true,
    });

    await page.screenshot({
      path: join(OUTPUT_DIR, `frame-${scheme}.png`),
      fullPage: true,
    });
    expect(problems).toEqual([]);
    await context.close();
  });

  it("stacks the header and scrolls the tabs in a narrow window", async () => {
    const context = await built.browser.newContext({
      colorScheme: "dark",
      viewport: { width: 420, height: 760 },
    });
    const page = await context.newPage();
    await installFakeBridge(page, { answers: ANSWERS });
    await page.goto(`${built.server.origin}/index.html`);
    await page.locator("#app-state-chip").waitFor({ state: "visible" });

    const layout = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      const tabs = document.querySelector<HTMLElement>(".tabs")!;
      return {
        header: style(".app-header").flexDirection,
        mark: style(".app-mark").width,
        padding: style(".app").padding,
        tabsScroll: style(".tabs").overflowX,
        tabsOverflow: tabs.scrollWidth > tabs.clientWidth,
        pageOverflow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
    expect(layout).toEqual({
      header: "column",
      mark: "36px",
      padding: "22px 14px",
      tabsScroll: "auto",
      tabsOverflow: true,
      pageOverflow: false,
    });
    await page.screenshot({ path: join(OUTPUT_DIR, "frame-narrow.png"), fullPage: true });
    await context.close();
  });
});
