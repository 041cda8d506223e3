// Private keys in free text: whole PEM blocks, and blocks cut by either end of the text or by a
// crash, found in one pass over the text's markers.

const PEM_BEGIN = "-----BEGIN (?:[A-Z0-9]+ )?PRIVATE KEY-----";
const PEM_END = "-----END (?:[A-Z0-9]+ )?PRIVATE KEY-----";
// A begin marker (group 1) or an end marker; the label may carry one word such as "RSA".
const PEM_MARKER = new RegExp(`(${PEM_BEGIN})|${PEM_END}`, "g");

// Key text on a marker's own line (also as JSON writes a key with escaped line breaks), blanks at
// its end allowed: after a begin marker through the line's end, before an end marker from its start.
const KEY_TEXT_AFTER_BEGIN = /[A-Za-z0-9+/=\\]*[ \t]*\r?(?=\n|$)/y;
const KEY_TEXT_BEFORE_END = /^[A-Za-z0-9+/=\\]*$/;
// What a line holds after its prefix: base64 text, a header of an encrypted key, or nothing.
const BASE64_LINE = /^[A-Za-z0-9+/=]+[ \t]*\r?$/;
// Base64 text that is one word of prose or a number: a log line, not key material. A key's
// lines are random base64, which takes these shapes only in a short fragment.
const PROSE_WORD = /^(?:[A-Z]?[a-z]+|[A-Z]+|[0-9]+)[ \t]*\r?$/;
const HEADER_LINE = /^(?:Proc-Type|DEK-Info): [^\n]*$/;
const BLANK_LINE = /^[ \t]*\r?$/;

type LineKind = "key" | "header" | "blank" | "other";

interface Marker {
  start: number;
  end: number;
}

function isDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}

// In a prefix's pattern, one character stands for a run of digits (and a prefix's own digits are
// all read as such runs), so that the time stamps and counters of one block's lines count as one
// prefix, also when a number turns over or grows a digit.
const DIGITS = "0";

/** The pattern of a prefix: its text with each run of digits as one DIGITS character. */
function prefixPattern(prefix: string): string {
  return prefix.replace(/[0-9]+/g, DIGITS);
}

/**
 * Where a line's text after a prefix with this pattern starts, or -1 when the line does not start
 * with one. Reads no further than the shorter of the line and the pattern allow.
 */
function afterPrefix(text: string, lineStart: number, lineEnd: number, pattern: string): number {
  let at = lineStart;
  for (let i = 0; i < pattern.length; i += 1) {
    if (at >= lineEnd) return -1;
    const code = text.charCodeAt(at);
    if (pattern[i] === DIGITS) {
      if (!isDigit(code)) return -1;
      while (at < lineEnd && isDigit(text.charCodeAt(at))) at += 1;
    } else if (code === pattern.charCodeAt(i)) {
      at += 1;
    } else {
      return -1;
    }
  }
  return at;
}

/** True when a line's content is key material: base64 text that is no word of prose or number. */
function isKeyMaterial(content: string): boolean {
  return BASE64_LINE.test(content) && !PROSE_WORD.test(content);
}

function kindOf(content: string): LineKind {
  if (isKeyMaterial(content)) return "key";
  if (HEADER_LINE.test(content)) return "header";
  return BLANK_LINE.test(content) ? "blank" : "other";
}

/**
 * The patterns of the prefixes a block's lines may carry: the marker line's own, that without its
 * trailing blanks (as a blank line keeps it), and none (as a logger writes the later lines of one
 * message).
 */
function linePrefixes(prefix: string | undefined): string[] {
  if (!prefix) return [""];
  const trimmed = prefix.trimEnd();
  const patterns = trimmed === prefix ? [prefix, ""] : [prefix, trimmed, ""];
  return patterns.map(prefixPattern);
}

/** What a line of a block holds after one of the block's prefixes. */
function lineAfterBegin(
  text: string,
  lineStart: number,
  lineEnd: number,
  prefixes: readonly string[],
): LineKind {
  for (const prefix of prefixes) {
    const contentStart = afterPrefix(text, lineStart, lineEnd, prefix);
    if (contentStart < 0) continue;
    const kind = kindOf(text.slice(contentStart, lineEnd));
    if (kind !== "other") return kind;
  }
  return "other";
}

/** Where the line that holds `at` ends (its line feed or the text's end), or -1 past `limit`. */
function lineEndWithin(text: string, at: number, limit: number): number {
  for (let i = at; i < limit; i += 1) if (text.charCodeAt(i) === 10) return i;
  return limit === text.length ? limit : -1;
}

/** Where the line that holds `at` starts, or -1 when that is before `floor`. */
function lineStartWithin(text: string, at: number, floor: number): number {
  for (let i = at - 1; i >= floor; i -= 1) if (text.charCodeAt(i) === 10) return i + 1;
  return floor === 0 || text.charCodeAt(floor - 1) === 10 ? floor : -1;
}

/** Where a line's content ends, before a carriage return. */
function contentEnd(text: string, end: number): number {
  return text.charCodeAt(end - 1) === 13 ? end - 1 : end;
}

/**
 * Where the key text after a begin marker whose end marker never came ends: the rest of the
 * marker's line when that is key text, then the lines after it that hold key text after the
 * marker line's prefix (an encrypted key's headers and the blank line after them included), up
 * to the first line that does not, and never at or past `limit`.
 */
function keyTextAfter(text: string, marker: Marker, floor: number, limit: number): number {
  KEY_TEXT_AFTER_BEGIN.lastIndex = marker.end;
  if (!KEY_TEXT_AFTER_BEGIN.test(text)) return marker.end;
  let end = KEY_TEXT_AFTER_BEGIN.lastIndex;
  const lineStart = lineStartWithin(text, marker.start, floor);
  // A prefix that holds an earlier marker is no logger's; only lines without one count then.
  const prefixes = linePrefixes(lineStart < 0 ? undefined : text.slice(lineStart, marker.start));
  let covered = contentEnd(text, end);
  let part: "marker" | "headers" | "body" = "marker";
  while (end + 1 < limit) {
    const next = lineEndWithin(text, end + 1, limit);
    if (next < 0) break;
    const kind = lineAfterBegin(text, end + 1, next, prefixes);
    if (kind === "header" && part !== "body") {
      part = "headers";
    } else if (kind === "key" || (kind === "blank" && part === "headers")) {
      part = "body";
      covered = contentEnd(text, next);
    } else {
      break;
    }
    end = next;
  }
  // Headers that the text's end cuts before their blank line go with the block.
  return part === "headers" && end + 1 >= text.length ? contentEnd(text, end) : covered;
}

/**
 * Where the key text before an end marker whose begin marker is gone starts: the start of the
 * marker's line when key text comes before it there, then the key's last line (base64 text of
 * any shape) and the key material before it, each after one of the marker line's prefixes, never
 * before `floor`. A prefix itself stays.
 */
function keyTextBefore(text: string, marker: Marker, floor: number): number {
  const lineStart = lineStartWithin(text, marker.start, floor);
  if (lineStart < 0) return marker.start;
  const before = text.slice(lineStart, marker.start);
  const keyBefore = KEY_TEXT_BEFORE_END.test(before);
  const prefixes = linePrefixes(keyBefore ? undefined : before);
  let start = keyBefore ? lineStart : marker.start;
  let isKeyLine = (content: string) => BASE64_LINE.test(content);
  let line = lineStart;
  while (line > floor) {
    const previous = lineStartWithin(text, line - 1, floor);
    if (previous < 0) break;
    const contentStart = prefixes
      .map((prefix) => afterPrefix(text, previous, line - 1, prefix))
      .find((at) => at >= 0 && isKeyLine(text.slice(at, line - 1)));
    if (contentStart === undefined) break;
    start = contentStart;
    line = previous;
    isKeyLine = isKeyMaterial;
  }
  return start;
}

/**
 * Replaces each private key with `replacement`. A whole block runs from the last begin marker
 * before an end marker through that end marker. A marker left over (a block cut by an end of the
 * text, or a begin marker that another follows before any end marker) is replaced with the key
 * text next to it; the lines around that stay.
 */
export function replacePrivateKeys(text: string, replacement: string): string {
  const spans: Array<[number, number]> = [];
  const floor = () => spans.at(-1)?.[1] ?? 0;
  let open: Marker | undefined;
  for (const match of text.matchAll(PEM_MARKER)) {
    const marker = { start: match.index, end: match.index + match[0].length };
    if (match[1] !== undefined) {
      if (open) spans.push([open.start, keyTextAfter(text, open, floor(), marker.start)]);
      open = marker;
    } else if (open) {
      spans.push([open.start, marker.end]);
      open = undefined;
    } else {
      spans.push([keyTextBefore(text, marker, floor()), marker.end]);
    }
  }
  if (open) spans.push([open.start, keyTextAfter(text, open, floor(), text.length)]);
  let redacted = "";
  let kept = 0;
  for (const [start, end] of spans) {
    redacted += text.slice(kept, start) + replacement;
    kept = end;
  }
  return redacted + text.slice(kept);
}
