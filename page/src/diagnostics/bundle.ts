// The diagnostics bundle: the app's version, a summary of the worker's status and supervisor,
// the tail of the current worker log and the saved limits, with every secret removed.
import { commands } from "../commands";
import { errorMessage } from "../errors";
import type { ControlStatus, StatusView } from "../types";
import { redactText, redactValue } from "./redact";

export const APP_NAME = "NURV Worker";
export const APP_VERSION = "0.1.0";
/** How much of the end of the worker log the bundle carries. */
export const DIAGNOSTICS_LOG_BYTES = 65_536;

export interface DiagnosticsProfile {
  app: string;
  version: string;
  generatedAt: string;
  dataDir: string;
  platform: string;
  status: {
    state: string;
    jobId: string | null;
    model: string | null;
    jobsCompleted: number;
    tokensProduced: number;
    uptimeMs: number;
    restarts: number;
  } | null;
  supervisor: {
    id: string;
    state: string;
    restarts: number;
    attempts: number;
    pid: number | null;
  } | null;
}

export interface DiagnosticsBundle {
  profile: unknown;
  logTail: string;
  policy: unknown;
}

export interface DiagnosticsSources {
  dataDir: string;
  /** The store's last status; not asked for anew. */
  status: StatusView | null;
  /** The store's last supervisor view, used when coreStatus fails. */
  control: ControlStatus | null;
  now?: Date;
  userAgent?: string;
}

export function diagnosticsProfile(
  sources: DiagnosticsSources,
  control: ControlStatus | null,
): DiagnosticsProfile {
  const { status } = sources;
  return {
    app: APP_NAME,
    version: APP_VERSION,
    generatedAt: (sources.now ?? new Date()).toISOString(),
    dataDir: sources.dataDir,
    platform: sources.userAgent ?? navigator.userAgent,
    status:
      status === null
        ? null
        : {
            state: status.state,
            jobId: status.jobId ?? null,
            model: status.model ?? null,
            jobsCompleted: status.jobsCompleted,
            tokensProduced: status.tokensProduced,
            uptimeMs: status.uptimeMs,
            restarts: status.restarts,
          },
    supervisor:
      control === null
        ? null
        : {
            id: control.id,
            state: control.state,
            restarts: control.restarts,
            attempts: control.attempts,
            pid: control.pid ?? null,
          },
  };
}

/**
 * A tail that fills the whole size was cut from a longer log, most likely inside a line: that
 * first line goes whole, so that a cut never leaves the rest of a secret behind.
 */
function fromFirstWholeLine(tail: string): string {
  if (new TextEncoder().encode(tail).length < DIAGNOSTICS_LOG_BYTES) return tail;
  const lineFeed = tail.indexOf("\n");
  return lineFeed < 0 ? "" : tail.slice(lineFeed + 1);
}

async function readLogText(control: ControlStatus | null): Promise<string> {
  const path = control?.logPath;
  if (typeof path !== "string" || path === "") return "";
  try {
    const text = await commands.readLogTail(path, DIAGNOSTICS_LOG_BYTES);
    return typeof text === "string" ? fromFirstWholeLine(text) : "";
  } catch (failure) {
    return `(the latest worker log could not be read: ${errorMessage(failure)})`;
  }
}

/**
 * Builds the bundle. Failing commands do not make it fail: no saved limits stand for a failed
 * loadPolicy, the last known supervisor view for a failed coreStatus, and a sentence naming the
 * failure for an unreadable log.
 */
export async function buildDiagnosticsBundle(
  sources: DiagnosticsSources,
): Promise<DiagnosticsBundle> {
  const [policy, control] = await Promise.all([
    commands.loadPolicy().then(
      (answer) => answer ?? null,
      () => null,
    ),
    commands.coreStatus().then(
      (answer) => answer ?? null,
      () => sources.control,
    ),
  ]);
  const logText = await readLogText(control);
  return {
    profile: redactValue(diagnosticsProfile(sources, control)),
    logTail: redactText(logText),
    policy: redactValue(policy),
  };
}
