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

const SECRET_KEY_PATTERN = new RegExp(
  `^(?:${SECRET_KEY_NAMES.map((name) => name.replaceAll("_", "_?")).join("|")})$`,
  "i",
);

/** True when a member of this name holds a secret: the whole name must match. */
export function isSecretKeyName(name: string): boolean {
  return SECRET_KEY_PATTERN.test(name);
}

// A PEM private-key block, markers included; the label may carry one word such as "RSA".
const PEM_PRIVATE_KEY =
  /-----BEGIN (?:[A-Z0-9]+ )?PRIVATE KEY-----[\s\S]*?-----END (?:[A-Z0-9]+ )?PRIVATE KEY-----/g;
// "Bearer" or "Basic" in any letter case, blanks, then the credential.
const AUTHORIZATION_CREDENTIAL = /\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+/gi;
// Three base64url segments; the first starts with the encoding of '{"' as every token header.
const JWT_SHAPE = /\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\b/g;
const DEV_ENROLL_TOKEN = new RegExp(
  `\\b${DEV_ENROLL_TOKEN_PREFIX.replaceAll("-", "\\-")}[A-Za-z0-9._-]+`,
  "g",
);

/** Replaces private keys, authorization credentials, token shapes and enrolment tokens. */
export function redactText(text: string): string {
  return text
    .replace(PEM_PRIVATE_KEY, REDACTED_PRIVATE_KEY)
    .replace(AUTHORIZATION_CREDENTIAL, (_match, word: string) => `${word} ${REDACTED}`)
    .replace(JWT_SHAPE, REDACTED)
    .replace(DEV_ENROLL_TOKEN, REDACTED);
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
