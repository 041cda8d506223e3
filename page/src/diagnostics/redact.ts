// Removing secrets from the diagnostics bundle: secret members by name, and credentials found in
// free text (log lines, messages).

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
/** The secret variables the program hands the worker; a log line may show them as NAME=value. */
export const SECRET_ENV_NAMES: readonly string[] = [
  "ENROLL_TOKEN",
  "RECOVERY_CODE",
  "SIDECAR_STATUS_TOKEN",
];

const SECRET_KEY_PATTERN = new RegExp(
  `^(?:${SECRET_KEY_NAMES.map((name) => name.replaceAll("_", "_?")).join("|")})$`,
  "i",
);

/** True when a member of this name holds a secret: the whole name must match. */
export function isSecretKeyName(name: string): boolean {
  return SECRET_KEY_PATTERN.test(name);
}

const PEM_BEGIN = "-----BEGIN (?:[A-Z0-9]+ )?PRIVATE KEY-----";
const PEM_END = "-----END (?:[A-Z0-9]+ )?PRIVATE KEY-----";
// A PEM private-key block, markers included; the label may carry one word such as "RSA".
const PEM_PRIVATE_KEY = new RegExp(`${PEM_BEGIN}[\\s\\S]*?${PEM_END}`, "g");
// A block cut by the start of the text: everything up to the first end marker, when no begin
// marker comes before it.
const PEM_CUT_AT_START = new RegExp(`^(?:(?!${PEM_BEGIN})[\\s\\S])*?${PEM_END}`);
// A block cut by the end of the text: a begin marker that no end marker follows (whole blocks are
// gone by then), through the end.
const PEM_CUT_AT_END = new RegExp(`${PEM_BEGIN}[\\s\\S]*$`);
// "Bearer" or "Basic" in any letter case, blanks, then the credential.
const AUTHORIZATION_CREDENTIAL = /\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+/gi;
// Three base64url segments; the first starts with the encoding of '{"' as every token header.
const JWT_SHAPE = /\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\b/g;

/** A token that starts with the prefix at a word boundary. */
function prefixedToken(prefix: string): RegExp {
  return new RegExp(`\\b${prefix.replaceAll("-", "\\-")}[A-Za-z0-9._-]+`, "g");
}

const DEV_ENROLL_TOKEN = prefixedToken(DEV_ENROLL_TOKEN_PREFIX);
const ENROLL_TOKEN = prefixedToken(ENROLL_TOKEN_PREFIX);
const RECOVERY_CODE = prefixedToken(RECOVERY_CODE_PREFIX);
// NAME=value for a secret variable: the name at a word boundary, the value up to the next blank.
const SECRET_ENV_VALUE = new RegExp(`\\b(${SECRET_ENV_NAMES.join("|")})=\\S+`, "g");

/**
 * Replaces private keys (whole, or cut by either end of the text), authorization credentials,
 * token shapes, enrolment tokens, recovery codes and the values of the worker's secret variables.
 */
export function redactText(text: string): string {
  return text
    .replace(PEM_CUT_AT_START, REDACTED_PRIVATE_KEY)
    .replace(PEM_PRIVATE_KEY, REDACTED_PRIVATE_KEY)
    .replace(PEM_CUT_AT_END, REDACTED_PRIVATE_KEY)
    .replace(AUTHORIZATION_CREDENTIAL, (_match, word: string) => `${word} ${REDACTED}`)
    .replace(JWT_SHAPE, REDACTED)
    .replace(DEV_ENROLL_TOKEN, REDACTED)
    .replace(ENROLL_TOKEN, REDACTED)
    .replace(RECOVERY_CODE, REDACTED)
    .replace(SECRET_ENV_VALUE, (_match, name: string) => `${name}=${REDACTED}`);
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
