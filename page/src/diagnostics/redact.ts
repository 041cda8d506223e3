// Removing secrets from the diagnostics bundle: secret members by name, and credentials found in
// free text (log lines, messages).
import {
  type NameLine,
  QUOTE_PATTERN,
  credentialValueEnd,
  startsWord,
  valueBelow,
  valueStart,
} from "./credential-value";
import { replacePrivateKeys } from "./private-keys";
import { replaceTokenShapes } from "./token-shapes";

export const REDACTED = "[redacted]";
export const REDACTED_PRIVATE_KEY = "[redacted private key]";
/** Records and lists nested deeper than this are replaced whole. */
export const REDACT_MAX_DEPTH = 24;

/** Member names whose value is always removed (letter case aside, each "_" optional). */
export const SECRET_KEY_NAMES: readonly string[] = [
  "enroll_token",
  "session_token",
  "refresh_token",
  "status_token",
  "access_token",
  "api_key",
  "authorization",
  "token",
  "password",
  "passphrase",
  "secret",
  "client_secret",
  "private_key",
  "private_key_pem",
  "device_private_key",
];

/** The prefix of development enrolment tokens. */
export const DEV_ENROLL_TOKEN_PREFIX = "nurv-enroll-";
/** The prefix of the network's enrolment tokens, as the Enroll token field shows it. */
export const ENROLL_TOKEN_PREFIX = "enr_";
/** The prefix of wallet recovery codes, as the Enroll recovery field shows it. */
export const RECOVERY_CODE_PREFIX = "rec_";
/** The secret variables the program hands the worker. */
export const SECRET_ENV_NAMES: readonly string[] = [
  "ENROLL_TOKEN",
  "RECOVERY_CODE",
  "SIDECAR_STATUS_TOKEN",
];
/** This system's credential names (letter case aside, each "_" optional), whose value a log may
 *  write after a sign in any of its spellings. */
export const CREDENTIAL_NAMES: readonly string[] = [
  ...SECRET_ENV_NAMES,
  "enroll_token",
  "session_token",
  "refresh_token",
  "status_token",
  "access_token",
  "recovery_code",
];

const SECRET_KEY_PATTERN = new RegExp(
  `^(?:${SECRET_KEY_NAMES.map((name) => name.replaceAll("_", "_?")).join("|")})$`,
  "i",
);

/** True when a member of this name holds a secret: the whole name must match. */
export function isSecretKeyName(name: string): boolean {
  return SECRET_KEY_PATTERN.test(name);
}

// "Bearer" or "Basic" in any letter case (at a word's start, also right after an escape), then
// blanks and the credential.
const AUTHORIZATION_WORD = /bearer|basic/gi;
const AUTHORIZATION_CREDENTIAL = /\s+[A-Za-z0-9._~+/=-]+/y;
// The escapes that logs write before a word: a backslash and a letter (\n, \t), \uXXXX, \xXX and
// %XX (also with the percent sign encoded again, %25XX). A backslash escaped again needs nothing
// more: the escape is found at its last backslash.
const ESCAPE = String.raw`\\u[0-9A-Fa-f]{4}|\\x[0-9A-Fa-f]{2}|\\[A-Za-z]|%(?:25)*[0-9A-Fa-f]{2}`;

/** A token that starts with the prefix after anything but a letter or digit, also after an
 *  escape as JSON and addresses write them. */
function prefixedToken(prefix: string): RegExp {
  return new RegExp(`(^|[^A-Za-z0-9]|${ESCAPE})${prefix}[A-Za-z0-9._-]+`, "g");
}

const DEV_ENROLL_TOKEN = prefixedToken(DEV_ENROLL_TOKEN_PREFIX);
const ENROLL_TOKEN = prefixedToken(ENROLL_TOKEN_PREFIX);
const RECOVERY_CODE = prefixedToken(RECOVERY_CODE_PREFIX);

// What the earlier rules made of a credential, also quoted: it stays as they wrote it.
const REDACTED_BEFORE = String.raw`(?:(?:bearer|basic) )?\[redacted(?: private key)?\]`;
const WRITTEN_BY_EARLIER_RULES = new RegExp(`^(${QUOTE_PATTERN}|)${REDACTED_BEFORE}\\1$`, "i");
// One of this system's credential names standing alone (letter case aside, each "_" optional),
// also after an escape (group 1: what stands before the name), then blanks and quotes, the sign
// ("=", ":", "=>", ":=", %3D or %3A, also encoded again) and blanks; its value follows.
const CREDENTIAL_NAME_AND_SIGN = new RegExp(
  String.raw`(^|[^A-Za-z0-9_]|${ESCAPE})(?:${CREDENTIAL_NAMES.map((name) => name.replaceAll("_", "_?")).join("|")})` +
    String.raw`(?![A-Za-z0-9_])(?:[ \t]|${QUOTE_PATTERN})*(?:=>|:=|[=:]|%(?:25)*3[AD])[ \t]*`,
  "gi",
);

/** The start of the line that holds each position asked for, in increasing order, found in one
 *  pass over the text. */
function lineStarts(text: string): (at: number) => number {
  let scanned = 0;
  let lineStart = 0;
  return (at) => {
    for (; scanned < at; scanned += 1) if (text.charCodeAt(scanned) === 10) lineStart = scanned + 1;
    return lineStart;
  };
}

/** Replaces each authorization credential with the word before it, a blank and REDACTED. */
function redactAuthorizationCredentials(text: string): string {
  let redacted = "";
  let kept = 0;
  AUTHORIZATION_WORD.lastIndex = 0;
  for (let word = AUTHORIZATION_WORD.exec(text); word; word = AUTHORIZATION_WORD.exec(text)) {
    AUTHORIZATION_CREDENTIAL.lastIndex = AUTHORIZATION_WORD.lastIndex;
    if (!startsWord(text, word.index) || !AUTHORIZATION_CREDENTIAL.test(text)) continue;
    redacted += `${text.slice(kept, word.index)}${word[0]} ${REDACTED}`;
    kept = AUTHORIZATION_CREDENTIAL.lastIndex;
    AUTHORIZATION_WORD.lastIndex = kept;
  }
  return redacted + text.slice(kept);
}

/** Replaces the value after each credential name, unless an earlier rule already replaced it. */
function redactCredentialValues(text: string): string {
  let redacted = "";
  let kept = 0;
  const lineStartOf = lineStarts(text);
  CREDENTIAL_NAME_AND_SIGN.lastIndex = 0;
  for (let match = CREDENTIAL_NAME_AND_SIGN.exec(text); match;) {
    const signEnd = CREDENTIAL_NAME_AND_SIGN.lastIndex;
    const nameStart = match.index + match[1]!.length;
    // The name and its sign stand on one line.
    const name: NameLine = { start: lineStartOf(nameStart), name: nameStart };
    const below = valueBelow(text, signEnd, name);
    const start = below?.[0] ?? valueStart(text, signEnd, name);
    const end = below?.[1] ?? credentialValueEnd(text, start, name);
    CREDENTIAL_NAME_AND_SIGN.lastIndex = Math.max(end, signEnd);
    if (end > start && !WRITTEN_BY_EARLIER_RULES.test(text.slice(start, end))) {
      redacted += text.slice(kept, start) + REDACTED;
      kept = end;
    }
    match = CREDENTIAL_NAME_AND_SIGN.exec(text);
  }
  return redacted + text.slice(kept);
}

/**
 * Replaces private keys (whole, or cut by either end of the text), authorization credentials,
 * token shapes, enrolment tokens, recovery codes and the values of this system's credential
 * names. The key rule comes first, so that no later rule breaks a key's lines apart. Each rule
 * reads the text in time proportional to its length.
 */
export function redactText(text: string): string {
  const redacted = redactAuthorizationCredentials(replacePrivateKeys(text, REDACTED_PRIVATE_KEY));
  return redactCredentialValues(
    replaceTokenShapes(redacted, REDACTED)
      .replace(DEV_ENROLL_TOKEN, `$1${REDACTED}`)
      .replace(ENROLL_TOKEN, `$1${REDACTED}`)
      .replace(RECOVERY_CODE, `$1${REDACTED}`),
  );
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A copy of a JSON-like value with secrets removed: texts through redactText, members with a
 * secret name replaced whole, and anything nested deeper than REDACT_MAX_DEPTH replaced whole.
 * Member names and their order are kept.
 */
export function redactValue(value: unknown, depth = 0): unknown {
  if (depth > REDACT_MAX_DEPTH) return REDACTED;
  if (typeof value === "string") return redactText(value);
  if (Array.isArray(value)) return value.map((member) => redactValue(member, depth + 1));
  if (isRecord(value)) {
    // fromEntries defines each member as its own, so even a "__proto__" name stays a member.
    return Object.fromEntries(
      Object.entries(value).map(([name, member]) => [
        name,
        isSecretKeyName(name) ? REDACTED : redactValue(member, depth + 1),
      ]),
    );
  }
  return value;
}
