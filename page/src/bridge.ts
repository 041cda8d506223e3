// The one way the page reaches the native side: the invoke entry point that the window shell
// installs as window.__NURV__.invoke before the page's script runs.

export type InvokeArgs = Record<string, unknown>;

/**
 * The shell's entry point. The promise resolves with the command's JSON answer, or rejects with
 * a CoreError record {code, message} (a failed command) or a plain text (the shell refused the
 * call: unknown command, missing or mistyped argument).
 */
export type InvokeEntryPoint = (
  cmd: string,
  args: InvokeArgs,
  options?: unknown,
) => Promise<unknown>;

declare global {
  interface Window {
    __NURV__?: { invoke: InvokeEntryPoint };
  }
}

export const MISSING_BRIDGE_MESSAGE =
  "NURV Worker cannot reach its native side. Restart NURV Worker.";

/** Drops the members whose value is absent, so the native side applies its own defaults. */
function presentMembers(args: InvokeArgs): InvokeArgs {
  const sent: InvokeArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return sent;
}

/** Calls one command through the shell's entry point and returns its promise. Never throws. */
export function invokeCommand<T>(
  name: string,
  args: InvokeArgs = {},
  options?: unknown,
): Promise<T> {
  try {
    const bridge = window.__NURV__;
    if (!bridge || typeof bridge.invoke !== "function") {
      return Promise.reject(new Error(MISSING_BRIDGE_MESSAGE));
    }
    return Promise.resolve(bridge.invoke(name, presentMembers(args), options)) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}
