#!/usr/bin/env node
// What the diagnostics redaction (redactText) costs on hostile text: each of several hostile
// 64 KiB shapes against an ordinary 64 KiB worker log, measured in the same run, as a ratio.
// redactText runs on the page's script thread, so a shape that costs much more than an ordinary
// log freezes the window while the bundle is made.
//
// Each case runs for at least --min-ms per round (as many calls as that takes); the cases take
// turns round by round, and the median of --rounds rounds is reported. The figures depend on the
// machine and on what else runs on it; the ratios much less so. The test command runs it with its
// bound (--max-ratio): a rule whose time grows with the square of the text exceeds that by far at
// this size, while a rule that grows in proportion stays under a tenth of it.
//
//   node tests/bench/redact_cost.mjs [--rounds N] [--min-ms MS] [--module PATH] [--max-ratio R]

import { createRequire } from "node:module";
import { resolve } from "node:path";
import { parseArgs } from "node:util";

const root = resolve(import.meta.dirname, "../..");
const SIZE = 65_536;
// The width of the case names in the report.
const WIDTH = 72;
const USAGE = `usage: node tests/bench/redact_cost.mjs [options]
  --rounds N       rounds of each case; the median is reported (default: 5)
  --min-ms MS      the least time one round of a case runs (default: 50)
  --module PATH    the TypeScript module that exports redactText
                   (default: page/src/diagnostics/redact.ts)
  --max-ratio R    exit with status 1 when the worst hostile text costs more than R times
                   the ordinary log (default: 100)
  --help           print this and exit`;

function options() {
  let parsed;
  try {
    parsed = parseArgs({
      options: {
        rounds: { type: "string", default: "5" },
        "min-ms": { type: "string", default: "50" },
        module: { type: "string", default: resolve(root, "page/src/diagnostics/redact.ts") },
        "max-ratio": { type: "string", default: "100" },
        help: { type: "boolean" },
      },
    }).values;
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    process.exit(2);
  }
  if (parsed.help) {
    console.log(USAGE);
    process.exit(0);
  }
  const rounds = Number(parsed.rounds);
  const minMs = Number(parsed["min-ms"]);
  const maxRatio = Number(parsed["max-ratio"]);
  if (!Number.isInteger(rounds) || rounds < 1 || !(minMs > 0) || !(maxRatio > 0)) {
    console.error(
      `--rounds takes a whole number above 0, --min-ms and --max-ratio a number above 0\n${USAGE}`,
    );
    process.exit(2);
  }
  return { rounds, minMs, maxRatio, module: resolve(parsed.module) };
}

/** `unit` repeated, then cut, to exactly SIZE characters. */
function fill(unit, head = "", tail = "") {
  const body = SIZE - head.length - tail.length;
  return head + unit.repeat(Math.ceil(body / unit.length)).slice(0, body) + tail;
}

// An ordinary worker log: time-stamped lines of jobs, status and the odd secret.
const ORDINARY_LINES = [
  "2025-01-02T03:04:05.678Z worker ready; backend ollama model qrb5:latest",
  "2025-01-02T03:04:06.001Z TARNEK_STATUS_PORT=41234",
  "2025-01-02T03:04:07.120Z job job-7 reserved, loading qrb5:latest",
  '2025-01-02T03:04:09.455Z {"event":"job_done","jobId":"job-7","tokens":512,"ms":1210}',
  "2025-01-02T03:04:10.002Z connect to 127.0.0.1:11434 failed: connection refused",
  "2025-01-02T03:04:11.318Z Authorization: Bearer 0123456789abcdef0123456789abcdef",
  "2025-01-02T03:04:12.900Z heartbeat ok, uptime 65000 ms, 3 jobs, 1200 tokens",
  "2025-01-02T03:04:13.004Z wallet synced: balance 1250, today 40",
];
const KEY = [
  "-----BEGIN PRIVATE KEY-----",
  "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj",
  "-----END PRIVATE KEY-----",
];
const BASE64 = "QUJD".repeat(8_192);

const CASES = [
  [
    "an ordinary worker log",
    fill(`${[...ORDINARY_LINES, ...KEY, ...ORDINARY_LINES].join("\n")}\n`),
  ],
  ["-eyJ repeated", fill("-eyJ")],
  ["-eyJ repeated, then a token's tail", fill("-eyJ", "", ".abcd.efgh")],
  ["32 KiB of base64, then end markers on its line", fill("-----END PRIVATE KEY-----", BASE64)],
  ["begin markers, each on its line", fill("-----BEGIN PRIVATE KEY-----\n")],
  ["begin markers on one line", fill("-----BEGIN PRIVATE KEY-----")],
  [
    "begin markers, each after a long prefix",
    fill(`${"x".repeat(200)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a long prefix, a begin marker, then short key lines",
    fill("Zm9v\n", `${BASE64}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of blanks, then short lines",
    fill("Q\n", `x${" ".repeat(32_768)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of blanks, then short key lines",
    fill("Zm9v\n", `x${" ".repeat(32_768)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of tabs, then short key lines",
    fill("Zm9v\n", `x${"\t".repeat(32_768)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long tag, then short key lines",
    fill("Zm9v\n", `[${"w".repeat(32_768)}] -----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long number, then short numbers",
    fill("1\n", `${"1".repeat(32_768)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "short key lines, then an end marker after a long prefix of blanks",
    fill("Zm9v\n", "", `x${" ".repeat(32_768)}-----END PRIVATE KEY-----`),
  ],
  [
    "a begin marker, then header lines",
    fill("Proc-Type: 4,ENCRYPTED\n", "-----BEGIN PRIVATE KEY-----\n"),
  ],
  ["end markers, each after a key line", fill("QUJD\n-----END PRIVATE KEY-----\n")],
  ["a credential name, then blanks", fill(" ", "RECOVERY_CODE")],
  ["credential names with a sign and nothing after", fill("refresh_token=\n")],
  ["unclosed quoted values on one line", fill('refresh_token="')],
  ["unclosed calls on one line", fill("refresh_token=Some(")],
  ["unclosed brackets in a value", fill("(", "refresh_token=")],
  ["escaped quotes around names", fill("\\u0022refresh_token\\u0022")],
  [
    "credential names with a sign at the line's end, then indented lines",
    fill("refresh_token:\n  x\n"),
  ],
  ["an unclosed bracket, then indented lines", fill("  (\n", "refresh_token: (\n")],
  ["credential names after a long line of blanks", fill("refresh_token=x ", " ".repeat(32_768))],
  ["a run of backslashes in an unclosed value", fill("\\", "refresh_token=(")],
  ["percent signs encoded again in an unclosed value", fill("25", "refresh_token=(%")],
  ["encoded percent signs in an unclosed value", fill("%25", "refresh_token=(")],
  ["a value quoted with a long run of backslashes", fill("\\", 'refresh_token=\\"', '"')],
  ["apostrophes between letters in a value", fill("a'", "refresh_token=(")],
  ["escapes before a prefix", fill("%2\\u00\\x2")],
  ["Bearer, then blanks", fill("\t", "Bearer")],
];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Milliseconds per call over one round of at least `minMs`. */
function round(redactText, text, minMs) {
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    redactText(text);
    calls += 1;
    elapsed = performance.now() - start;
  } while (elapsed < minMs);
  return elapsed / calls;
}

const settings = options();
const require = createRequire(resolve(root, "page/package.json"));
const { runnerImport } = await import(require.resolve("vite"));
const { module } = await runnerImport(settings.module);
if (typeof module.redactText !== "function") {
  console.error(`${settings.module} exports no redactText`);
  process.exit(2);
}

console.log(`redactText on ${SIZE}-character texts, median of ${settings.rounds} rounds`);
// The cases take turns round by round, so that a busy spell of the machine falls on all of them.
const perCall = CASES.map(([, text]) => {
  module.redactText(text);
  return [];
});
for (let turn = 0; turn < settings.rounds; turn += 1) {
  CASES.forEach(([, text], i) => perCall[i].push(round(module.redactText, text, settings.minMs)));
}
const [ordinary, ...hostile] = perCall.map(median);
console.log(`${CASES[0][0].padEnd(WIDTH)} ${ordinary.toFixed(3).padStart(10)} ms`);
let worst = { name: "", ratio: 0 };
hostile.forEach((ms, i) => {
  const name = CASES[i + 1][0];
  const ratio = ms / ordinary;
  if (ratio > worst.ratio) worst = { name, ratio };
  console.log(
    `${name.padEnd(WIDTH)} ${ms.toFixed(3).padStart(10)} ms ${ratio.toFixed(1).padStart(8)}x`,
  );
});
console.log(
  `worst hostile text against the ordinary log: ${worst.ratio.toFixed(1)}x (${worst.name})`,
);
if (worst.ratio > settings.maxRatio) {
  console.error(
    `redactText takes more than ${settings.maxRatio}x an ordinary log's time on a hostile text: ` +
      `its time no longer grows in proportion to the text`,
  );
  process.exit(1);
}
