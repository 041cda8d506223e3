// Installs a fake window.__NURV__.invoke in a browser page before its script runs. Each command
// answers a fixed value; a command listed under `failures` rejects with its value instead, and
// an unknown command rejects with a plain text, as the shell does.
import type { Page } from "playwright-core";

export interface FakeBridgeAnswers {
  answers: Record<string, unknown>;
  failures?: Record<string, unknown>;
}

export async function installFakeBridge(page: Page, setup: FakeBridgeAnswers): Promise<void> {
  await page.addInitScript(({ answers, failures }) => {
    const calls: { cmd: string; args: unknown }[] = [];
    (window as unknown as { __NURV_CALLS__: typeof calls }).__NURV_CALLS__ = calls;
    (window as unknown as { __NURV__: unknown }).__NURV__ = {
      invoke(cmd: string, args: unknown) {
        calls.push({ cmd, args });
        if (failures && cmd in failures) return Promise.reject(failures[cmd]);
        if (cmd in answers) return Promise.resolve(answers[cmd]);
        return Promise.reject(`command ${cmd} not found`);
      },
    };
  }, setup);
}
