// The built page, served over HTTP, and a Chromium to show it in: started before a file's tests
// and ended after them. The fields are set once the tests run.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchChromium } from "./browser";
import { serveBuiltPage, type StaticServer } from "./static-server";

export interface BuiltPageInChromium {
  server: StaticServer;
  browser: Browser;
}

export function builtPageInChromium(): BuiltPageInChromium {
  const setup = {} as BuiltPageInChromium;
  beforeAll(async () => {
    setup.server = await serveBuiltPage();
    setup.browser = await launchChromium();
  });
  afterAll(async () => {
    await setup.browser?.close();
    await setup.server?.close();
  });
  return setup;
}
