// The Enroll form's checks and its outcome texts.
import { DEFAULT_CONTROL_PLANE_URL, isHttpAddress } from "../control-plane";

export type EnrollMode = "enroll" | "restore";
export type EnrollField = "token" | "recovery" | "address";

export interface EnrollFormValues {
  mode: EnrollMode;
  /** Already trimmed. */
  token: string;
  /** Already trimmed. */
  recoveryCode: string;
  /** As typed; trimmed for the check. */
  address: string;
}

export interface EnrollCheckFailure {
  text: string;
  focus: EnrollField;
}

/** A NUL cannot reach the worker: its environment would cut the text there or split it. */
const hasNul = (text: string) => text.includes("\u0000");

/** The first check the form fails, or null when it may be submitted. */
export function checkEnrollForm(values: EnrollFormValues): EnrollCheckFailure | null {
  if (values.mode === "enroll" && values.token === "") {
    return {
      text: "Paste the enrollment token from the NURV download page first.",
      focus: "token",
    };
  }
  if (values.mode === "enroll" && hasNul(values.token)) {
    return {
      text: "The enrollment token contains a NUL character. Paste it again from the NURV download page.",
      focus: "token",
    };
  }
  if (values.mode === "restore" && values.recoveryCode === "") {
    return {
      text: "Paste the wallet recovery code shown on the NURV credits screen.",
      focus: "recovery",
    };
  }
  if (values.mode === "restore" && hasNul(values.recoveryCode)) {
    return {
      text: "The wallet recovery code contains a NUL character. Paste it again from the NURV credits screen.",
      focus: "recovery",
    };
  }
  if (hasNul(values.address)) {
    return {
      text: `The server address contains a NUL character. Enter the full address of your NURV server, for example ${DEFAULT_CONTROL_PLANE_URL}.`,
      focus: "address",
    };
  }
  if (!isHttpAddress(values.address.trim())) {
    return {
      text: `Enter the full address of your NURV server, for example ${DEFAULT_CONTROL_PLANE_URL}.`,
      focus: "address",
    };
  }
  return null;
}

export const ENROLL_TEXTS = {
  restore: {
    submit: "Restore this wallet",
    busySubmit: "Restoring…",
    busyResult: "Restoring this wallet…",
    started:
      "The worker is starting. Your existing wallet will appear on the Credits tab after the first sync.",
    startedNotice: "Wallet recovery started.",
    notStarted:
      "The worker did not start, so the recovery code was not used. Fix the message above, then try again.",
    failedLead: "Wallet recovery failed: ",
    failedNotice: "Wallet recovery failed. Read the message on the Enroll screen.",
  },
  enroll: {
    submit: "Enroll this computer",
    busySubmit: "Enrolling…",
    busyResult: "Enrolling this computer…",
    started:
      'The worker is starting. Status shows "Ready for work" when the token is accepted. If it shows Error, open Diagnostics to see why, then paste a fresh token.',
    startedNotice: "Enrollment started.",
    notStarted:
      "The worker did not start, so the token was not used. Fix the message above, then paste a fresh token.",
    failedLead: "Enrollment failed: ",
    failedNotice: "Enrollment failed. Read the message on the Enroll screen.",
  },
} as const satisfies Record<EnrollMode, Record<string, string>>;

export const SETUP_NOT_READY_TEXT =
  "Finish the Setup tab first so Ollama and the QRB5 model are ready, then try again.";
export const CONTRIBUTION_OFF_TEXT =
  "Contribution is turned off in Limits. Turn it on there, then try again.";
export const SAVED_LIMITS_NOTE =
  "This computer already has saved limits. Enrolling again links it as a new device; the previous device entry stays until you choose Revoke in the app.";
