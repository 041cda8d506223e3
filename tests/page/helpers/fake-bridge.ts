// A fake of the shell's invoke entry point: each command answers from a handler, and every call
// is recorded in order.
import type { InvokeArgs } from "../../../page/src/bridge";

export type CommandHandler = (args: InvokeArgs) => unknown;

export interface FakeBridge {
  /** Every call, in order: the command name and the argument record it received. */
  calls: { cmd: string; args: InvokeArgs }[];
  /** Sets the answer of a command: a value, or a handler whose result (or throw) is the answer. */
  on(cmd: string, answer: CommandHandler | unknown): void;
  /** Makes a command reject with the given value. */
  fail(cmd: string, value: unknown): void;
  /** Names of the calls made so far. */
  names(): string[];
}

export const IDLE_STATUS = {
  state: "IDLE",
  jobsCompleted: 0,
  tokensProduced: 0,
  uptimeMs: 1_000,
  restarts: 0,
};

/** Installs a fresh fake as window.__NURV__. Commands without an answer resolve with null. */
export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, CommandHandler>();
  const bridge: FakeBridge = {
    calls: [],
    on(cmd, answer) {
      handlers.set(cmd, typeof answer === "function" ? (answer as CommandHandler) : () => answer);
    },
    fail(cmd, value) {
      handlers.set(cmd, () => Promise.reject(value));
    },
    names() {
      return bridge.calls.map((call) => call.cmd);
    },
  };
  window.__NURV__ = {
    invoke(cmd, args) {
      bridge.calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      try {
        return Promise.resolve(handler ? handler(args) : null);
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
  };
  return bridge;
}

/** A promise whose settling the test controls. */
export function deferred<T>(): {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
} {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
