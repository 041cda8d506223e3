// Turning command failures into the texts the user sees.

export const FALLBACK_ERROR_MESSAGE = "Something went wrong. Try again, or restart NURV Worker.";

/** The codes with which the participation gate refuses a start or a resume. */
export const GATE_CODES: readonly string[] = [
  "POLICY_DISABLED",
  "OUTSIDE_ACTIVE_HOURS",
  "NOT_IDLE",
  "POLICY_INVALID",
];

const GATE_REFUSAL_TEXTS: Readonly<Record<string, string>> = {
  POLICY_DISABLED: "The worker was not started because contribution is turned off in Limits.",
  OUTSIDE_ACTIVE_HOURS:
    "The worker was not started because the current time is outside your active hours. Start it when the window opens.",
  NOT_IDLE:
    "The worker was not started because this computer has not been idle for the time set in Limits.",
};

function isNonBlankText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function codeOf(value: unknown): unknown {
  return typeof value === "object" && value !== null
    ? (value as { code?: unknown }).code
    : undefined;
}

/** The text to show for any rejection value: a plain text, a CoreError's message, an Error's. */
export function errorMessage(value: unknown): string {
  if (isNonBlankText(value)) return value;
  if (typeof value === "object" && value !== null) {
    const { message } = value as { message?: unknown };
    if (isNonBlankText(message)) return message;
  }
  if (value instanceof Error && value.message !== "") return value.message;
  return FALLBACK_ERROR_MESSAGE;
}

/** True when a start or resume failed because the participation gate refused it. */
export function isGateRefusal(value: unknown): boolean {
  const code = codeOf(value);
  return typeof code === "string" && GATE_CODES.includes(code);
}

/** The warning shown for a refused start or resume. */
export function gateRefusalMessage(value: unknown): string {
  const code = codeOf(value);
  if (typeof code === "string" && Object.hasOwn(GATE_REFUSAL_TEXTS, code)) {
    return GATE_REFUSAL_TEXTS[code] as string;
  }
  return errorMessage(value);
}
