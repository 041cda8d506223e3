#!/usr/bin/env node
// What the diagnostics redaction (redactText) costs on hostile text: each of several hostile
// 64 KiB shapes against an ordinary 64 KiB worker log, measured in the same run, as a ratio; and
// how each shape's cost grows, the ordinary log's included, from 16 KiB to 64 KiB of it.
// redactText runs on the page's script thread, so a shape that costs much more than an ordinary
// log freezes the window while the bundle is made.
//
// Each case runs for at least --min-ms per round and size (as many calls as that takes); the cases
// take turns round by round, and the median of --rounds rounds is reported. The figures depend on
// the machine and on what else runs on it; the ratios much less so. The test command runs it with
// its bounds. --max-ratio: a rule whose time grows with the square of a hostile text exceeds that
// by far at this size, while a rule that grows in proportion stays under a tenth of it.
// --max-growth: four times the text costs about four times the time when each rule grows in
// proportion, and about sixteen times when one grows with the square of the text, also when it
// does so on every text alike (for each line, a scan of the text before it), which no ratio shows.
//
//   node tests/bench/redact_cost.mjs [--rounds N] [--min-ms MS] [--module PATH | --rev REV]
//                                    [--max-ratio R] [--max-growth G]

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

const root = resolve(import.meta.dirname, "../..");
const DIAGNOSTICS = "page/src/diagnostics";
// The sizes each case is timed at: the ratio is taken at the larger, the growth between them.
const SMALL = 16_384;
const SIZE = 65_536;
// The width of the case names in the report.
const WIDTH = 72;
const USAGE = `usage: node tests/bench/redact_cost.mjs [options]
  --rounds N       rounds of each case; the median is reported (default: 5)
  --min-ms MS      the least time one round of a case runs, at each size (default: 50)
  --module PATH    the TypeScript module that exports redactText, or a folder that holds it as
                   redact.ts beside the modules it imports (default: ${DIAGNOSTICS}/redact.ts)
  --rev REV        measure ${DIAGNOSTICS} as it is at the git revision REV instead
                   (a copy in a temporary folder, removed afterwards)
  --max-ratio R    exit with status 1 when the worst hostile text costs more than R times
                   the ordinary log, at ${SIZE} characters (default: 100)
  --max-growth G   exit with status 1 when any text, the ordinary log included, costs more than
                   G times as much at ${SIZE} characters as at ${SMALL} (default: 10)
  --help           print this and exit`;

function options() {
  let parsed;
  try {
    parsed = parseArgs({
      options: {
        rounds: { type: "string", default: "5" },
        "min-ms": { type: "string", default: "50" },
        module: { type: "string" },
        rev: { type: "string" },
        "max-ratio": { type: "string", default: "100" },
        "max-growth": { type: "string", default: "10" },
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
  const maxGrowth = Number(parsed["max-growth"]);
  if (
    !Number.isInteger(rounds) ||
    rounds < 1 ||
    !(minMs > 0) ||
    !(maxRatio > 0) ||
    !(maxGrowth > 0)
  ) {
    console.error(
      `--rounds takes a whole number above 0, --min-ms, --max-ratio and --max-growth a number ` +
        `above 0\n${USAGE}`,
    );
    process.exit(2);
  }
  if (parsed.module !== undefined && parsed.rev !== undefined) {
    console.error(`--module and --rev cannot go together\n${USAGE}`);
    process.exit(2);
  }
  return { rounds, minMs, maxRatio, maxGrowth, module: parsed.module, rev: parsed.rev };
}

/** A copy of the diagnostics folder as it is at `rev`, in a new temporary folder. */
function copyAt(rev) {
  const git = (...args) =>
    execFileSync("git", ["-C", root, ...args], {
      encoding: "utf8",
      maxBuffer: 1 << 26,
      stdio: ["ignore", "pipe", "pipe"],
    });
  const dir = mkdtempSync(join(tmpdir(), "redact-cost-"));
  try {
    const names = git("ls-tree", "--name-only", `${rev}:${DIAGNOSTICS}`).split("\n");
    for (const name of names.filter((entry) => entry.endsWith(".ts"))) {
      writeFileSync(join(dir, name), git("show", `${rev}:${DIAGNOSTICS}/${name}`));
    }
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    console.error(`cannot copy ${DIAGNOSTICS} at ${rev}: ${error.message}`);
    process.exit(2);
  }
  return dir;
}

/** The module file that `path` names: itself, or redact.ts in the folder it names. */
function moduleFile(path) {
  const file = resolve(path);
  try {
    return statSync(file).isDirectory() ? join(file, "redact.ts") : file;
  } catch {
    return file;
  }
}

/** `unit` repeated, then cut, to exactly `size` characters. */
function fill(size, unit, head = "", tail = "") {
  const body = size - head.length - tail.length;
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
const ORDINARY = `${[...ORDINARY_LINES, ...KEY, ...ORDINARY_LINES].join("\n")}\n`;
/** Half of a text of `size` characters: base64, blanks and the like before a marker. */
const half = (size, unit) => unit.repeat(size / 2 / unit.length);

// Each case's text at a given size.
const CASES = [
  ["an ordinary worker log", (size) => fill(size, ORDINARY)],
  ["-eyJ repeated", (size) => fill(size, "-eyJ")],
  ["-eyJ repeated, then a token's tail", (size) => fill(size, "-eyJ", "", ".abcd.efgh")],
  [
    "half the text in base64, then end markers on its line",
    (size) => fill(size, "-----END PRIVATE KEY-----", half(size, "QUJD")),
  ],
  ["begin markers, each on its line", (size) => fill(size, "-----BEGIN PRIVATE KEY-----\n")],
  ["begin markers on one line", (size) => fill(size, "-----BEGIN PRIVATE KEY-----")],
  [
    "begin markers, each after a long prefix",
    (size) => fill(size, `${"x".repeat(200)}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a long prefix, a begin marker, then short key lines",
    (size) => fill(size, "Zm9v\n", `${half(size, "QUJD")}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of blanks, then short lines",
    (size) => fill(size, "Q\n", `x${half(size, " ")}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of blanks, then short key lines",
    (size) => fill(size, "Zm9v\n", `x${half(size, " ")}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long prefix of tabs, then short key lines",
    (size) => fill(size, "Zm9v\n", `x${half(size, "\t")}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long tag, then short key lines",
    (size) => fill(size, "Zm9v\n", `[${half(size, "w")}] -----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "a begin marker after a long number, then short numbers",
    (size) => fill(size, "1\n", `${half(size, "1")}-----BEGIN PRIVATE KEY-----\n`),
  ],
  [
    "short key lines, then an end marker after a long prefix of blanks",
    (size) => fill(size, "Zm9v\n", "", `x${half(size, " ")}-----END PRIVATE KEY-----`),
  ],
  [
    "a begin marker, then header lines",
    (size) => fill(size, "Proc-Type: 4,ENCRYPTED\n", "-----BEGIN PRIVATE KEY-----\n"),
  ],
  ["end markers, each after a key line", (size) => fill(size, "QUJD\n-----END PRIVATE KEY-----\n")],
  ["a credential name, then blanks", (size) => fill(size, " ", "RECOVERY_CODE")],
  ["credential names with a sign and nothing after", (size) => fill(size, "refresh_token=\n")],
  ["unclosed quoted values on one line", (size) => fill(size, 'refresh_token="')],
  ["unclosed calls on one line", (size) => fill(size, "refresh_token=Some(")],
  ["unclosed brackets in a value", (size) => fill(size, "(", "refresh_token=")],
  ["escaped quotes around names", (size) => fill(size, "\\u0022refresh_token\\u0022")],
  [
    "credential names with a sign at the line's end, then indented lines",
    (size) => fill(size, "refresh_token:\n  x\n"),
  ],
  ["an unclosed bracket, then indented lines", (size) => fill(size, "  (\n", "refresh_token: (\n")],
  [
    "credential names after a long line of blanks",
    (size) => fill(size, "refresh_token=x ", half(size, " ")),
  ],
  ["a run of backslashes in an unclosed value", (size) => fill(size, "\\", "refresh_token=(")],
  [
    "percent signs encoded again in an unclosed value",
    (size) => fill(size, "25", "refresh_token=(%"),
  ],
  ["encoded percent signs in an unclosed value", (size) => fill(size, "%25", "refresh_token=(")],
  [
    "a value quoted with a long run of backslashes",
    (size) => fill(size, "\\", 'refresh_token=\\"', '"'),
  ],
  ["apostrophes between letters in a value", (size) => fill(size, "a'", "refresh_token=(")],
  ["escapes before a prefix", (size) => fill(size, "%2\\u00\\x2")],
  ["Bearer, then blanks", (size) => fill(size, "\t", "Bearer")],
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
const copy = settings.rev === undefined ? undefined : copyAt(settings.rev);
const modulePath =
  copy !== undefined
    ? join(copy, "redact.ts")
    : moduleFile(settings.module ?? resolve(root, DIAGNOSTICS, "redact.ts"));
const require = createRequire(resolve(root, "page/package.json"));
const { runnerImport } = await import(require.resolve("vite"));
let module;
try {
  ({ module } = await runnerImport(modulePath));
} finally {
  if (copy !== undefined) rmSync(copy, { recursive: true, force: true });
}
if (typeof module.redactText !== "function") {
  console.error(`${modulePath} exports no redactText`);
  process.exit(2);
}

console.log(
  `redactText${settings.rev === undefined ? "" : ` at ${settings.rev}`}, median of ` +
    `${settings.rounds} rounds: ms per call on ${SMALL} and ${SIZE} characters, the growth ` +
    `between them, and the ${SIZE}-character time against the ordinary log's`,
);
const texts = CASES.map(([, text]) => [text(SMALL), text(SIZE)]);
// The cases take turns round by round, so that a busy spell of the machine falls on all of them.
const perCall = texts.map((pair) =>
  pair.map((text) => {
    module.redactText(text);
    return [];
  }),
);
for (let turn = 0; turn < settings.rounds; turn += 1) {
  texts.forEach((pair, i) =>
    pair.forEach((text, size) =>
      perCall[i][size].push(round(module.redactText, text, settings.minMs)),
    ),
  );
}
const figures = perCall.map(([small, large], i) => ({
  name: CASES[i][0],
  small: median(small),
  large: median(large),
}));
const ordinary = figures[0].large;
let worstRatio = { name: "", ratio: 0 };
let worstGrowth = { name: "", growth: 0 };
const kib = (size) => `${size / 1024} KiB`.padStart(10);
console.log(`${"".padEnd(WIDTH)} ${kib(SMALL)} ${kib(SIZE)}  growth   ratio`);
figures.forEach(({ name, small, large }, i) => {
  const growth = large / small;
  const ratio = large / ordinary;
  if (growth > worstGrowth.growth) worstGrowth = { name, growth };
  if (i > 0 && ratio > worstRatio.ratio) worstRatio = { name, ratio };
  console.log(
    `${name.padEnd(WIDTH)} ${small.toFixed(3).padStart(10)} ${large.toFixed(3).padStart(10)} ` +
      `${growth.toFixed(1).padStart(6)}x ${i > 0 ? `${ratio.toFixed(1).padStart(6)}x` : ""}`,
  );
});
console.log(
  `worst hostile text against the ordinary log: ${worstRatio.ratio.toFixed(1)}x (${worstRatio.name})`,
);
console.log(
  `worst growth from ${SMALL} to ${SIZE} characters: ${worstGrowth.growth.toFixed(1)}x ` +
    `(${worstGrowth.name})`,
);
let failed = false;
if (worstRatio.ratio > settings.maxRatio) {
  console.error(
    `redactText takes more than ${settings.maxRatio}x an ordinary log's time on a hostile text: ` +
      `its time no longer grows in proportion to the text`,
  );
  failed = true;
}
if (worstGrowth.growth > settings.maxGrowth) {
  console.error(
    `redactText takes more than ${settings.maxGrowth}x the time on four times the text: ` +
      `its time no longer grows in proportion to the text`,
  );
  failed = true;
}
if (failed) process.exit(1);
