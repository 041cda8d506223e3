// Generated logs for redactText: ordinary lines of many shapes mixed with this system's
// credentials in the spellings the rules cover, and real keys whole or cut at a line, all under
// one per-line prefix. No eight characters in a row of a credential or a key line may remain, and
// each ordinary line that shares no line with a credential or a key stays byte for byte.
//
// The ordinary lines hold only what a rule can tell apart from a credential:
// - no credential name before a sign, no "bearer" or "basic" (the word after them is taken), no
//   "eyJ" and no enr_, rec_ or nurv-enroll- prefix;
// - no line of base64 wide enough to be a key's line (the widest such word has 17 characters);
// - right before an end marker's key text no base64 line that could be the key's first line, and
//   right after a cut key's short last line none that could be one more key line; after a line
//   of the key's full width only the words a crash prints;
// - a line that mentions a marker holds text before it, and no end marker comes while a begin
//   marker is open (a mention or a cut key), since the two would pair into one block;
// - lines indented deeper than a credential name that ends its line are its value (YAML), so
//   they are not held to staying.
import fc from "fast-check";
import { describe, it } from "vitest";
import { CREDENTIAL_NAMES, redactText } from "../../page/src/diagnostics/redact";
import { EC_PKCS8, ED25519_OPENSSH, ED25519_PKCS8, RSA_PKCS8 } from "./helpers/test-keys";

const SEED = 50;
const RUNS = 3_000;
// How many characters in a row of a secret must not remain.
const LEAK = 8;

// ---- A generated log: lines of pieces, some of them secret ----

type Piece = string | { secret: string };
interface Line {
  pieces: Piece[];
  /** True for an ordinary line, which must stay byte for byte. */
  keep: boolean;
  /** True for a line written without the log's prefix. */
  unprefixed?: boolean;
}
interface Segment {
  lines: Line[];
  /** A credential name that ends its line at this indentation: deeper lines after it are its. */
  takesDeeper?: number;
  /** A begin marker left open: a cut key or a mention. */
  opensBegin?: boolean;
  /** A whole key, which closes a begin marker left open before it. */
  closesBegin?: boolean;
  /** An end marker whose begin marker is gone. */
  endOnly?: boolean;
  /** How a cut key's last kept line ends it: "short" for the key's short last line or key text on
   *  the marker's own line, "width" for a line of the key's width or the marker alone. */
  cutAfter?: "short" | "width";
}

const ordinaryLine = (text: string): Line => ({ pieces: [text], keep: true });
const freeLine = (...pieces: Piece[]): Line => ({ pieces, keep: false });
const secret = (text: string): Piece => ({ secret: text });

// ---- Ordinary lines ----

// prettier-ignore
const WORDS = [
  "worker", "ready", "backend", "ollama", "model", "qrb5:latest", "job", "job-7", "done", "in",
  "1.2", "s", "tokens", "reserved", "loading", "connect", "to", "127.0.0.1:11434", "failed",
  "connection", "refused", "heartbeat", "ok", "uptime", "wallet", "synced", "balance", "today",
  "restart", "of", "exiting", "shutdown", "signal", "the", "a", "key", "file", "device", "not",
  "found", "expected", "at", "end", "status", "code", "recovery", "saved", "session", "expired",
  "token", "password", "secret", "user's", "(retrying)", "[gpu0]", "100%", "x=1", "a'b",
];
const NUMBERS = ["137", "0", "42", "65000", "3/5", "1.5e3", "-1", "restart 2 of 5", "12.5 ms"];
// Base64 words that a crash prints; none is a key's line.
// prettier-ignore
const CRASH_WORDS = [
  "Killed", "FATAL", "SIGKILL", "shutdown", "KeyboardInterrupt", "OOMKilled", "BrokenPipe",
  "/var/lib/nurv", "==========", "3/5", "qrb5", "worker2", "137",
];
// Lines with words like the credential names, and secrets that are no credentials of this system.
const LOOKALIKES = [
  "tokens: 512",
  "status token ok",
  "recovery code saved",
  "enroll-token: see docs",
  "session_tokens=3 refresh_token_path=/x",
  "STATUS_TOKEN_HASH=0123456789abcdef MY_ENROLL_TOKEN=a",
  "cookie session=abc123; password: hunter2 secret=s3cr3t",
  "TARNEK_STATUS_PORT=41234",
  'Some("x") b\'y\' {"ok"=>1} a%3Db tokens := 3',
];
const MENTIONS_BEGIN = [
  "expected -----BEGIN PRIVATE KEY----- in device-key.pem",
  "no -----BEGIN EC PRIVATE KEY----- found, making one",
];
const MENTIONS_END = [
  "Error: expected -----END PRIVATE KEY----- at the end of the file",
  "key parse error: missing -----END RSA PRIVATE KEY-----",
];

const words = fc
  .array(fc.constantFrom(...WORDS), { minLength: 1, maxLength: 8 })
  .map((list) => list.join(" "));

const ordinaryText = fc.oneof(
  words,
  fc.tuple(fc.constantFrom("  ", "    ", "\t"), words).map(([blanks, text]) => blanks + text),
  fc
    .tuple(fc.constantFrom("Fatal", "Error", "panic", "warning", "Caused by", "FATAL"), words)
    .map(([head, text]) => `${head}: ${text}`),
  fc.constantFrom(...NUMBERS),
  fc.constantFrom(...CRASH_WORDS),
  fc.constantFrom(...LOOKALIKES),
  fc.constantFrom(
    "/var/lib/nurv/models/qrb5/config.json",
    String.raw`C:\Users\ada\AppData\Local\nurv\worker.log`,
    "GET /v1/jobs?limit=5&after=job-7 200 12ms",
    "https://example.invalid/enroll?step=2",
  ),
  words.map((text) => JSON.stringify({ level: "info", msg: text, jobId: "job-7", tokens: 512 })),
  fc.constantFrom('  model: "qrb5:latest",', "}", "),", "Config {", "- item", "# comment"),
);

const ordinarySegment: fc.Arbitrary<Segment> = fc.oneof(
  { weight: 8, arbitrary: ordinaryText.map((text) => ({ lines: [ordinaryLine(text)] })) },
  {
    weight: 1,
    arbitrary: fc
      .tuple(words, fc.array(words, { minLength: 1, maxLength: 3 }))
      .map(([head, causes]): Segment => ({
        lines: [
          ordinaryLine(`Error: ${head}`),
          ...causes.map((cause) => ordinaryLine(`  caused by: ${cause}`)),
        ],
      })),
  },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom(...MENTIONS_BEGIN)
      .map((text): Segment => ({ lines: [freeLine(text)], opensBegin: true })),
  },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom(...MENTIONS_END)
      .map((text): Segment => ({ lines: [freeLine(text)], endOnly: true })),
  },
);

// ---- Credentials ----

const chars = (alphabet: string, minLength: number, maxLength: number) =>
  fc.string({ unit: fc.constantFrom(...alphabet), minLength, maxLength });
const LETTERS_AND_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const value = chars(`${LETTERS_AND_DIGITS}._-+/`, LEAK, 40);

/** A credential name as loggers spell it: as written, in other letter cases, without "_". */
const credentialName = fc
  .tuple(
    fc.constantFrom(...CREDENTIAL_NAMES),
    fc.constantFrom("as is", "lower", "upper", "camel", "pascal", "squashed"),
  )
  .map(([written, spelling]) => {
    const parts = written.toLowerCase().split("_");
    const capital = (part: string) => part[0]!.toUpperCase() + part.slice(1);
    if (spelling === "lower") return written.toLowerCase();
    if (spelling === "upper") return written.toUpperCase();
    if (spelling === "camel") return parts[0] + parts.slice(1).map(capital).join("");
    if (spelling === "pascal") return parts.map(capital).join("");
    if (spelling === "squashed") return parts.join("");
    return written;
  });

// How a log writes quotes, and the line such quotes stand in: plain, JSON-escaped (also again),
// as \u and \x escapes, percent-encoded (also again).
const ENCODINGS: ReadonlyArray<{ quotes: string[]; open: string; close: string }> = [
  { quotes: ['"', "'"], open: "", close: "" },
  { quotes: ['\\"'], open: '{"level":"warn","msg":"', close: '"}' },
  { quotes: ['\\\\\\"'], open: '{"line":"{\\"msg\\":\\"', close: '\\"}"}' },
  { quotes: ["\\u0022", "\\u0027"], open: '{"msg":"', close: '"}' },
  { quotes: ["\\\\u0022"], open: '{"line":"', close: '"}' },
  { quotes: ["\\x22", "\\x27"], open: "msg=", close: "" },
  { quotes: ["%22", "%27"], open: "GET /cb?", close: " 200" },
  { quotes: ["%2522"], open: "next=", close: "" },
];
const SIGNS = ["=", ":", "=>", ":=", "%3D", "%3A", "%253D", "%253A"];
// Escaped line breaks and tabs as JSON, \u and \x escapes and percent-encoding write them, also
// escaped again or with blanks after them.
// prettier-ignore
const BREAKS = ["\\n", "\\t", "\\r\\n", "\\u000a", "\\x0a", "%0A", "%09", "%250A", "\\\\n", "\\n  "];

/** A credential on one line: its name, a sign and its value in one of the covered spellings. */
const credentialOnItsLine: fc.Arbitrary<Segment> = fc
  .record({
    encoding: fc.constantFrom(...ENCODINGS),
    quoteName: fc.boolean(),
    quote: fc.nat(1),
    name: credentialName,
    blanks: fc.constantFrom(["", ""], ["", " "], [" ", " "]),
    sign: fc.constantFrom(...SIGNS),
    shape: fc.constantFrom(
      "bare",
      "quoted",
      "quoted words",
      "call",
      "struct",
      "list",
      "parens",
      "after a break",
    ),
    lineBreak: fc.constantFrom(...BREAKS),
    lead: fc.constantFrom("", "env: ", "{", "[", "(", "$env:", "export ", "\\n", "\\t", "%20"),
    before: fc.option(words, { nil: "" }),
    trail: fc.constantFrom("", " next", ", user ada", "}", ")", "; start", "\\nmodel: qrb5"),
    again: fc.boolean(),
    values: fc.tuple(value, value),
  })
  .map((c): Segment => {
    const q = c.encoding.quotes[c.quote % c.encoding.quotes.length]!;
    const [v, w] = c.values;
    const head = `${c.encoding.open}${c.before && `${c.before} `}${c.lead}`;
    const spelled = `${head}${c.quoteName ? q : ""}${c.name}${c.quoteName ? q : ""}${c.blanks[0]}${c.sign}${c.blanks[1]}`;
    const shapes: Record<string, Piece[]> = {
      bare: [secret(v)],
      quoted: [q, secret(v), q],
      "quoted words": [q, secret(v), " ", secret(w), q],
      call: [`Some(${q}`, secret(v), `${q})`],
      struct: [`Token { value: ${q}`, secret(v), `${q} }`],
      list: [`[${q}`, secret(v), `${q}, ${q}`, secret(w), `${q}]`],
      parens: ["(", secret(v), "%)"],
      "after a break": [c.lineBreak, secret(v)],
    };
    return {
      lines: [
        freeLine(
          spelled,
          ...shapes[c.shape]!,
          c.trail,
          // A second credential on the line.
          ...(c.again ? [` ${c.name}${c.sign}`, secret(w)] : []),
          c.encoding.close,
        ),
      ],
    };
  });

/** A credential whose value lies on the lines below its name, or across a pretty printer's. */
const credentialOnLines: fc.Arbitrary<Segment> = fc
  .record({
    name: credentialName,
    shape: fc.constantFrom(
      "yaml",
      "yaml after a blank line",
      "yaml block",
      "nested yaml",
      "continued",
      "debug",
      "json",
    ),
    v: value,
  })
  .map(({ name, shape, v }): Segment => {
    switch (shape) {
      case "yaml":
        return { lines: [freeLine(`${name}:`), freeLine("  ", secret(v))], takesDeeper: 0 };
      case "yaml after a blank line":
        return {
          lines: [freeLine(`${name}:`), freeLine(""), freeLine("  ", secret(v))],
          takesDeeper: 0,
        };
      case "yaml block":
        return { lines: [freeLine(`${name}: |`), freeLine("    ", secret(v))], takesDeeper: 0 };
      case "nested yaml":
        return {
          lines: [ordinaryLine("auth:"), freeLine(`  ${name}:`), freeLine("    ", secret(v))],
          takesDeeper: 2,
        };
      case "continued":
        return {
          lines: [freeLine(`${name.toUpperCase()}=\\`), freeLine("  ", secret(v))],
          takesDeeper: 0,
        };
      case "debug":
        return {
          lines: [
            ordinaryLine("Config {"),
            freeLine(`    ${name}: Some(`),
            freeLine('        "', secret(v), '",'),
            freeLine("    ),"),
            ordinaryLine('    model: "qrb5:latest",'),
            ordinaryLine("}"),
          ],
        };
      default:
        return {
          lines: [
            ordinaryLine("{"),
            freeLine(`  "${name}": {`),
            freeLine('    "value": "', secret(v), '"'),
            freeLine("  },"),
            ordinaryLine('  "model": "qrb5:latest"'),
            ordinaryLine("}"),
          ],
        };
    }
  });

/** A credential inside an escaped string whose line breaks are escapes: a YAML dump in a JSON
 *  message. */
const credentialInEscapedYaml: fc.Arbitrary<Segment> = fc
  .tuple(credentialName, value, fc.constantFrom("\\n", "\\\\n", "%0A"))
  .map(([name, v, br]) => ({
    lines: [freeLine(`{"msg":"auth:${br}  ${name}:${br}    `, secret(v), `${br}  model: qrb5"}`)],
  }));

/** Authorization credentials, token shapes and enrolment tokens, codes and development tokens. */
const shapedCredential: fc.Arbitrary<Segment> = fc.oneof(
  fc
    .tuple(
      fc.constantFrom(
        ["Authorization: Bearer ", ""],
        ["authorization: bearer ", " done"],
        ["auth=BASIC   ", "\r"],
        ['{"headers":{"authorization":"Bearer ', '"}}'],
        ['{\\"Authorization\\":\\"Basic ', '\\"}'],
        ["{\\u0022authorization\\u0022:\\u0022Bearer ", "\\u0022}"],
        ['{"msg":"headers:\\nBearer ', '"}'],
        ["x\\tBasic ", ""],
      ),
      chars(`${LETTERS_AND_DIGITS}._~+/=-`, 16, 64),
    )
    .map(([[head, tail], v]) => ({ lines: [freeLine(head, secret(v), tail)] })),
  fc
    .tuple(
      fc.constantFrom(
        "session ",
        "token=",
        '"',
        "jwt: ",
        "Bearer ",
        "saw \\u0022",
        "q=%22",
        '{"msg":"token:\\n',
        "x\\t",
      ),
      tokenShape(),
      fc.constantFrom("", " ok", '"', ", next"),
    )
    .map(([head, jwt, tail]) => ({ lines: [freeLine(head, secret(jwt), tail)] })),
  fc
    .tuple(
      fc.constantFrom("enr_", "rec_", "nurv-enroll-"),
      chars(`${LETTERS_AND_DIGITS}._-`, 6, 30),
      fc.constantFrom(
        ["rejected token ", ": expired"],
        ["restoring wallet with ", " now"],
        ["(", ")"],
        ['{"msg":"bad token:\\n', '"}'],
        ["saw \\u0022", "\\u0022"],
        ["q=%22", "%22"],
        ["\\t", ""],
        ['{\\"code\\":\\"', '\\"}'],
        ["a%2522", ""],
        ["_", ""],
      ),
    )
    .map(([prefix, body, [head, tail]]) => ({
      lines: [freeLine(head, secret(prefix + body), tail)],
    })),
);

/** A JSON Web Token's shape; it ends with a letter or digit, as a signature of 32 bytes or more
 *  does but for a few "-" or "_" at most, which stay. */
function tokenShape(): fc.Arbitrary<string> {
  const segment = chars(`${LETTERS_AND_DIGITS}_-`, 4, 40);
  return fc
    .tuple(segment, segment, segment, fc.constantFrom(..."AZaz09"))
    .map(([header, payload, signature, last]) => `eyJ${header}.${payload}.${signature}${last}`);
}

// ---- Keys ----

const KEYS = { RSA_PKCS8, EC_PKCS8, ED25519_PKCS8, ED25519_OPENSSH };

/** A real key, whole or cut after or before one of its lines, in one of the layouts logs give it:
 *  a line each (its key lines also indented or without the log's prefix, its begin marker also
 *  after a label or a sign), or one line with escaped line breaks or blanks for its line
 *  breaks. */
const keySegment: fc.Arbitrary<Segment> = fc
  .record({
    key: fc.constantFrom(...(Object.keys(KEYS) as Array<keyof typeof KEYS>)),
    layout: fc.constantFrom(
      "lines",
      "lines",
      "indented",
      "unprefixed",
      "label",
      "sign",
      "json",
      "blanks",
    ),
    cut: fc.constantFrom("whole", "end gone", "begin gone"),
    at: fc.nat(),
    // How a key on one line writes its line breaks: as JSON, \u and \x escapes and
    // percent-encoding (also again) do.
    lineBreak: fc.constantFrom("\\n", "\\r\\n", "\\u000a", "\\x0a", "%0A", "%250A"),
  })
  .map(({ key, layout, cut, at, lineBreak }): Segment => {
    const pem = KEYS[key].split("\n");
    const body = pem.slice(1, -1);
    if (cut === "begin gone") {
      // The key lines from one of them on, and the end marker; a line each.
      const from = 1 + (at % pem.length === 0 ? 0 : at % (pem.length - 1));
      const lines = pem.slice(from);
      const blanks = layout === "indented" ? "  " : "";
      return {
        lines: lines.map((line, i) =>
          i === lines.length - 1 ? freeLine(blanks + line) : freeLine(blanks, secret(line)),
        ),
        endOnly: true,
      };
    }
    const kept = cut === "whole" ? body.length : at % (body.length + 1);
    const lines = [pem[0]!, ...body.slice(0, kept), ...(cut === "whole" ? [pem.at(-1)!] : [])];
    const pieces = (separator: string): Piece[] =>
      lines.flatMap((line, i) => [
        ...(i > 0 ? [separator] : []),
        line.startsWith("-----") ? line : secret(line),
      ]);
    const shape: Segment =
      layout === "json"
        ? { lines: [freeLine('{"key":"', ...pieces(lineBreak), '","level":"error"}')] }
        : layout === "blanks"
          ? { lines: [freeLine("x ", ...pieces(" "))] }
          : {
              lines: lines.map((line, i) => {
                if (i === 0) {
                  const label = { label: "device key: ", sign: "pem=" }[layout as string] ?? "";
                  return freeLine(label + line);
                }
                const written = line.startsWith("-----")
                  ? freeLine(line)
                  : freeLine(layout === "indented" ? "  " : "", secret(line));
                return { ...written, unprefixed: layout === "unprefixed" };
              }),
            };
    if (cut === "whole") return { ...shape, closesBegin: true };
    const lastIsShort = kept === body.length && body.at(-1)!.length < body[0]!.length;
    const oneLine = layout === "json" || layout === "blanks";
    return {
      ...shape,
      opensBegin: true,
      cutAfter: lastIsShort || (oneLine && kept > 0) ? "short" : "width",
    };
  });

// ---- Prefixes and the log ----

/** The prefix of each line by its number: none, a tag, time stamps and a counter whose digits
 *  turn over or grow. */
const prefix = fc.oneof(
  fc.constant((_line: number) => ""),
  fc.constantFrom("[worker] ", "worker | ").map((tag) => (_line: number) => tag),
  fc
    .constantFrom(0, 95, 990, 9_995)
    .map((start) => (line: number) => `2025-01-02T03:04:05.${start + line}Z `),
  fc.constantFrom(7, 96, 996).map((start) => (line: number) => `worker[${start + line}] `),
);

const segment = fc.oneof(
  { weight: 6, arbitrary: ordinarySegment },
  { weight: 2, arbitrary: credentialOnItsLine },
  { weight: 1, arbitrary: credentialOnLines },
  { weight: 1, arbitrary: credentialInEscapedYaml },
  { weight: 1, arbitrary: shapedCredential },
  { weight: 2, arbitrary: keySegment },
);

interface Log {
  text: string;
  /** The secrets' texts, as written in the log. */
  secrets: string[];
  /** The text with every secret replaced by NUL: what may remain. */
  open: string;
  /** The lines that must stay, in their order. */
  kept: string[];
}

// Base64 text that no prose word or number reads as: what a key's line could be.
const KEYISH = /^[A-Za-z0-9+/=]+$/;
const PROSE = /^(?:[A-Z]?[a-z]+|[A-Z]+|[0-9]+)$/;
const isKeyish = (text: string) => KEYISH.test(text) && !PROSE.test(text);
const isCrashWord = (text: string) => CRASH_WORDS.includes(text);
const lineText = (line: Line) =>
  line.pieces.map((p) => (typeof p === "string" ? p : p.secret)).join("");

/** Drops what no rule can decide (see the top of this file), then writes the log. */
function writeLog(
  segments: readonly Segment[],
  prefixOf: (line: number) => string,
  lineEnd: string,
  endsWithBreak: boolean,
): Log {
  const chosen: Segment[] = [];
  let open = false;
  for (const next of segments) {
    if (next.endOnly && open) continue;
    if (next.opensBegin) open = true;
    if (next.closesBegin) open = false;
    chosen.push(next);
  }
  const lines: Line[] = [];
  let deeper: number | undefined;
  let deeperLines = 0;
  chosen.forEach((next, i) => {
    const previous = chosen[i - 1];
    const following = chosen[i + 1];
    next.lines.forEach((line, j) => {
      let written = line;
      const text = lineText(line);
      if (line.keep) {
        // Next to a cut key, a base64 line that could be its line becomes a crash word.
        const afterCut = j === 0 && previous?.cutAfter;
        const beforeEnd = j === next.lines.length - 1 && following?.endOnly;
        if (
          isKeyish(text) &&
          (beforeEnd || afterCut === "short" || (afterCut === "width" && !isCrashWord(text)))
        ) {
          written = ordinaryLine("Killed");
        }
      }
      // The lines indented under a credential name that ends its line are its value, whatever
      // they hold (a key among them too), up to the first line indented no deeper.
      const blanks = /^[ \t]*/.exec(text)![0].length;
      if (deeper !== undefined && deeperLines < 64 && (blanks > deeper || blanks === text.length)) {
        written = { ...written, keep: false };
        deeperLines += 1;
      } else {
        deeper = undefined;
      }
      lines.push(written);
    });
    if (next.takesDeeper !== undefined) {
      deeper = next.takesDeeper;
      deeperLines = 0;
    }
  });
  let text = "";
  let openText = "";
  const secrets: string[] = [];
  const kept: string[] = [];
  lines.forEach((line, i) => {
    const end = i < lines.length - 1 || endsWithBreak ? lineEnd : "";
    const lead = line.unprefixed ? "" : prefixOf(i);
    const written = lead + lineText(line);
    text += written + end;
    openText += lead;
    for (const piece of line.pieces) {
      if (typeof piece === "string") {
        openText += piece;
      } else {
        openText += "\0";
        secrets.push(piece.secret);
      }
    }
    openText += end;
    if (line.keep) kept.push(written + (end === "\r\n" ? "\r" : ""));
  });
  return { text, secrets, open: openText, kept };
}

/** A log to write: its segments, the prefix of each line, and its line breaks. */
interface Plan {
  segments: Segment[];
  prefixOf: (line: number) => string;
  lineEnd: string;
  endsWithBreak: boolean;
}

const written = (plan: Plan, segments = plan.segments) =>
  writeLog(segments, plan.prefixOf, plan.lineEnd, plan.endsWithBreak);
const shown = (text: string) =>
  text
    .split("\n")
    .map((line) => `  | ${JSON.stringify(line)}`)
    .join("\n");

const plan = fc
  .record({
    segments: fc.array(segment, { minLength: 1, maxLength: 12 }),
    prefixOf: prefix,
    lineEnd: fc.constantFrom("\n", "\n", "\r\n"),
    endsWithBreak: fc.boolean(),
  })
  .map((drawn: Plan) =>
    Object.assign(drawn, { [fc.toStringMethod]: () => `\n${shown(written(drawn).text)}\n` }),
  );

/** What redactText's output keeps that it must not, or loses that it must keep: empty when
 *  nothing. */
function faults({ secrets, open, kept }: Log, redacted: string): string[] {
  const found: string[] = [];
  for (const secretText of secrets) {
    for (let at = 0; at + LEAK <= secretText.length; at += 1) {
      const window = secretText.slice(at, at + LEAK);
      if (open.includes(window) || !redacted.includes(window)) continue;
      found.push(`kept ${JSON.stringify(window)} of the secret ${JSON.stringify(secretText)}`);
      break;
    }
  }
  const outputLines = redacted.split("\n");
  let next = 0;
  for (const line of kept) {
    const at = outputLines.indexOf(line, next);
    if (at < 0) {
      found.push(`lost the ordinary line ${JSON.stringify(line)}`);
    } else {
      next = at + 1;
    }
  }
  return found;
}

const fails = (log: Log) => faults(log, redactText(log.text)).length > 0;

/** The plan's segments without each one that the fault does not need: a shorter log to read
 *  than fast-check's shrinking leaves at times. */
function fewestSegments(failing: Plan): Segment[] {
  let segments = failing.segments;
  for (let i = 0; i < segments.length;) {
    const fewer = segments.filter((_segment, j) => j !== i);
    if (fewer.length > 0 && fails(written(failing, fewer))) segments = fewer;
    else i += 1;
  }
  return segments;
}

describe("redactText on generated logs", () => {
  it("keeps no credential or key text and every ordinary line", () => {
    fc.assert(
      fc.property(plan, (drawn) => {
        if (!fails(written(drawn))) return;
        const log = written(drawn, fewestSegments(drawn));
        const redacted = redactText(log.text);
        throw new Error(
          `${faults(log, redacted).join("\n")}\nin the log (its fewest segments that fail):\n` +
            `${shown(log.text)}\nredacted:\n${shown(redacted)}`,
        );
      }),
      { seed: SEED, numRuns: RUNS },
    );
  });
});
