// Private keys in free text: whole PEM blocks, and blocks cut by either end of the text or by a
// crash, found in one pass over the text's markers.

const PEM_BEGIN = "-----BEGIN (?:[A-Z0-9]+ )?PRIVATE KEY-----";
const PEM_END = "-----END (?:[A-Z0-9]+ )?PRIVATE KEY-----";
// A begin marker (group 1) or an end marker; the label may carry one word such as "RSA".
const PEM_MARKER = new RegExp(`(${PEM_BEGIN})|${PEM_END}`, "g");

// Base64 text as a key's encoding writes it (padding only at its end), and one word of prose (one
// letter case run: Killed, exiting, FATAL) or a number: a log line, never key text. A key's lines
// are random base64, which takes these shapes only in a short fragment.
const BASE64_TEXT = /^[A-Za-z0-9+/]+={0,2}$/;
const PROSE_WORD = /^(?:[A-Z]?[a-z]+|[A-Z]+|[0-9]+)$/;
// Key text before an end marker on its own line (also as JSON writes a key with escaped line
// breaks).
const KEY_TEXT_BEFORE_END = /^[A-Za-z0-9+/=\\]*$/;
const HEADER_LINE = /^(?:Proc-Type|DEK-Info): [^\n]*$/;
const BASE64_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// OpenSSH's own key format starts with this text; its fields then say how long it is.
const OPENSSH_MAGIC = "openssh-key-v1\0";
// How much of a key's start is decoded to learn its length.
const HEADER_MAX_BYTES = 2_048;
// The width of a key's lines as PEM writes them: a first line that starts no known encoding must
// be at least this wide.
const PEM_WIDTH = 64;

type LineKind = "key" | "header" | "blank" | "other";

interface Marker {
  start: number;
  end: number;
}

function isDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}

function isBase64Code(code: number): boolean {
  const lower = code | 32;
  return (
    (lower >= 97 && lower <= 122) || isDigit(code) || code === 43 || code === 47 || code === 61
  );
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

/**
 * How far two lines start alike, as a logger's prefix makes them: from `a` (up to `aLimit`) and
 * from `b` (up to its line's end), equal characters, and runs of digits of any length. Answers
 * where each line's own part begins.
 */
export function sharedLead(text: string, a: number, aLimit: number, b: number): [number, number] {
  while (a < aLimit && b < text.length) {
    const code = text.charCodeAt(a);
    if (isDigit(code) && isDigit(text.charCodeAt(b))) {
      while (a < aLimit && isDigit(text.charCodeAt(a))) a += 1;
      while (isDigit(text.charCodeAt(b))) b += 1;
    } else if (code === text.charCodeAt(b) && code !== 10) {
      a += 1;
      b += 1;
    } else {
      break;
    }
  }
  return [a, b];
}

/** Where a line's content ends, before blanks and a carriage return. */
function trimmedEnd(text: string, start: number, end: number): number {
  while (end > start && " \t\r".includes(text[end - 1]!)) end -= 1;
  return end;
}

/** A line's content after a prefix with this pattern (and, when `indented`, the blanks after it),
 *  or undefined. */
function contentAfter(
  text: string,
  lineStart: number,
  lineEnd: number,
  pattern: string,
  indented: boolean,
): [number, number] | undefined {
  let at = afterPrefix(text, lineStart, lineEnd, pattern);
  if (at < 0) return undefined;
  while (indented && (text[at] === " " || text[at] === "\t")) at += 1;
  return [Math.min(at, lineEnd), trimmedEnd(text, at, lineEnd)];
}

/** The length in bytes of a DER or OpenSSH key that starts with these bytes; "more" when more of
 *  its start is needed; undefined when the start is neither. */
function encodedLength(bytes: readonly number[]): number | "more" | undefined {
  if (bytes.length === 0) return "more";
  if (bytes[0] === 0x30) {
    if (bytes.length < 2) return "more";
    const first = bytes[1]!;
    if (first < 0x80) return 2 + first;
    const digits = first & 0x7f;
    if (digits < 1 || digits > 3) return undefined;
    if (bytes.length < 2 + digits) return "more";
    let length = 0;
    for (let i = 0; i < digits; i += 1) length = length * 256 + bytes[2 + i]!;
    return 2 + digits + length;
  }
  for (let i = 0; i < OPENSSH_MAGIC.length; i += 1) {
    if (i >= bytes.length) return "more";
    if (bytes[i] !== OPENSSH_MAGIC.charCodeAt(i)) return undefined;
  }
  // Its fields: cipher, key derivation and its options, the number of keys, each public key, and
  // the private part, each a length and that many bytes.
  let at = OPENSSH_MAGIC.length;
  const field = (): number | "more" => {
    if (bytes.length < at + 4) return "more";
    const value =
      ((bytes[at]! << 24) | (bytes[at + 1]! << 16) | (bytes[at + 2]! << 8) | bytes[at + 3]!) >>> 0;
    at += 4;
    return value;
  };
  for (let i = 0; i < 3; i += 1) {
    const length = field();
    if (length === "more") return "more";
    at += length;
  }
  const keys = field();
  if (keys === "more") return "more";
  if (keys > 8) return undefined;
  for (let i = 0; i <= keys; i += 1) {
    const length = field();
    if (length === "more") return "more";
    at += length;
  }
  return at;
}

/**
 * The body of a key as its lines come: all of one width, and the last one shorter. A key whose
 * start tells its length (DER, OpenSSH's format) ends with the line that completes it. Without
 * that, a shorter line is no part of it: a crash cut the key, and the line is the crash's.
 */
interface KeyBody {
  width: number;
  /** Base64 characters the encoding still holds, once its start told its length. */
  left: number | undefined;
  done: boolean;
  /** The decoded start, while its length is not yet known. */
  bytes: number[] | undefined;
  /** Whether the start is one of a known encoding. */
  known: boolean;
  bits: number;
  buffer: number;
  read: number;
}

function newKeyBody(): KeyBody {
  return {
    width: 0,
    left: undefined,
    done: false,
    bytes: [],
    known: false,
    bits: 0,
    buffer: 0,
    read: 0,
  };
}

/** Reads a line of the body's start into its bytes, and its length once they tell it. */
function learnLength(body: KeyBody, content: string): void {
  body.read += content.length;
  if (body.left !== undefined) {
    body.left -= content.length;
    body.done = body.left <= 0;
    return;
  }
  const bytes = body.bytes;
  if (!bytes) return;
  for (let i = 0; i < content.length && bytes.length < HEADER_MAX_BYTES; i += 1) {
    const digit = BASE64_DIGITS.indexOf(content[i]!);
    if (digit < 0) break;
    body.buffer = ((body.buffer << 6) | digit) & 0xffffff;
    body.bits += 6;
    if (body.bits >= 8) {
      body.bits -= 8;
      bytes.push((body.buffer >> body.bits) & 0xff);
    }
  }
  const length = encodedLength(bytes);
  body.known = length !== undefined;
  if (length === "more" && bytes.length < HEADER_MAX_BYTES) return;
  body.bytes = undefined;
  if (typeof length !== "number") return;
  body.left = 4 * Math.ceil(length / 3) - body.read;
  body.done = body.left <= 0;
}

/** Whether a line (or a part of a line) of key text continues the body; it is read if so. */
function continuesBody(body: KeyBody, content: string): boolean {
  if (body.done || !BASE64_TEXT.test(content)) return false;
  const word = PROSE_WORD.test(content);
  if (body.width === 0) {
    // A key's first line: one that starts a known encoding, or one of a key's full width.
    if (word) return false;
    learnLength(body, content);
    if (!body.known && content.length < PEM_WIDTH) {
      body.done = true;
      return false;
    }
    body.width = content.length;
    return true;
  } else if (body.left !== undefined && content.length === body.left && body.left <= body.width) {
    // The line that completes the encoding, whatever its shape.
  } else if (content.length === body.width) {
    if (word || (body.left !== undefined && body.left < body.width)) return false;
  } else {
    return false;
  }
  learnLength(body, content);
  return true;
}

/** True when a line starts a known encoding (DER, OpenSSH's format). */
function startsEncoding(content: string): boolean {
  const body = newKeyBody();
  learnLength(body, content.slice(0, 8));
  return body.known;
}

/**
 * The patterns of the prefixes a block's lines may carry: what the marker's line and the line after
 * it share (not running into the key text), that without its trailing blanks (as a blank line
 * keeps it), and none (as a logger writes the later lines of one message).
 */
function linePrefixes(
  text: string,
  lineStart: number,
  markerStart: number,
  next: number,
): string[] {
  let [shared] = sharedLead(text, lineStart, markerStart, next);
  while (shared > lineStart && isBase64Code(text.charCodeAt(shared - 1))) shared -= 1;
  const prefix = text.slice(lineStart, shared);
  const patterns = [prefix, prefix.trimEnd(), ""].map(prefixPattern);
  return patterns.filter((pattern, i) => patterns.indexOf(pattern) === i);
}

/** What a line of a block holds after one of the block's prefixes; key text is read into `body`. */
function lineAfterBegin(
  text: string,
  lineStart: number,
  lineEnd: number,
  prefixes: readonly string[],
  body: KeyBody,
): LineKind {
  let kind: LineKind = "other";
  for (const prefix of prefixes) {
    const content = contentAfter(text, lineStart, lineEnd, prefix, true);
    if (!content) continue;
    const [start, end] = content;
    const line = text.slice(start, end);
    if (BASE64_TEXT.test(line)) return continuesBody(body, line) ? "key" : "other";
    if (start === end) kind = "blank";
    else if (kind === "other" && HEADER_LINE.test(line)) kind = "header";
  }
  return kind;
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

// An escaped line feed or carriage return after its backslashes: \n, \r, \u000a, \x0d.
const ESCAPED_BREAK = /[nr]|u000[aAdD]|x0[aAdD]/y;
// A percent-encoded one after its percent sign: %0A, %0D, also with the percent sign encoded again.
const ENCODED_BREAK = /(?:25)*0[aAdD]/y;

/** The length of an escaped line break at `at` (\n, \u000a, %0A, each also escaped again), or 0. */
function escapedBreakAt(text: string, at: number): number {
  let after = at;
  while (text[after] === "\\") after += 1;
  const pattern = after > at ? ESCAPED_BREAK : text[at] === "%" ? ENCODED_BREAK : undefined;
  if (!pattern) return 0;
  pattern.lastIndex = after > at ? after : at + 1;
  return pattern.test(text) ? pattern.lastIndex - at : 0;
}

/**
 * Key text on a begin marker's line: parts of base64 text separated by blanks or escaped line
 * breaks (a key written with its line breaks as blanks, or as JSON or an address writes it). Answers where the
 * last part that continues the body ends, and whether the line holds nothing else after it.
 */
function keyTextOnLine(text: string, at: number, limit: number, body: KeyBody): [number, boolean] {
  let end = at;
  let i = at;
  for (;;) {
    for (let skip = 1; skip > 0; i += skip) {
      skip = text[i] === " " || text[i] === "\t" ? 1 : escapedBreakAt(text, i);
    }
    const lineEnd = text[i] === "\r" && text[i + 1] === "\n" ? i + 1 : i;
    // Blanks after the marker alone go with it.
    if (lineEnd >= limit || text[lineEnd] === "\n") return [end === at ? i : end, true];
    const start = i;
    while (i < limit && isBase64Code(text.charCodeAt(i))) i += 1;
    if (i === start || !continuesBody(body, text.slice(start, i))) {
      return [end, false];
    }
    end = i;
  }
}

/**
 * Where the key text after a begin marker whose end marker never came ends: key text on the
 * marker's line, then the lines after it that hold key text after the block's prefix (an encrypted
 * key's headers and the blank line after them included), up to the first line that does not, and
 * never at or past `limit`.
 */
function keyTextAfter(text: string, marker: Marker, floor: number, limit: number): number {
  const body = newKeyBody();
  const [onLine, lineEnds] = keyTextOnLine(text, marker.end, limit, body);
  if (!lineEnds) return onLine;
  let end = lineEndWithin(text, marker.end, limit);
  if (end < 0) return onLine;
  const lineStart = lineStartWithin(text, marker.start, floor);
  // A prefix that holds an earlier marker is no logger's; only lines without one count then.
  const prefixes =
    lineStart < 0 || end + 1 >= limit ? [""] : linePrefixes(text, lineStart, marker.start, end + 1);
  let covered = onLine;
  let part: "marker" | "headers" | "body" = body.width > 0 ? "body" : "marker";
  while (end + 1 < limit) {
    const next = lineEndWithin(text, end + 1, limit);
    if (next < 0) break;
    const kind = lineAfterBegin(text, end + 1, next, prefixes, body);
    if (kind === "header" && part === "marker") {
      part = "headers";
    } else if (kind === "key" || (kind === "blank" && part === "headers")) {
      part = "body";
      if (kind === "key") covered = trimmedEnd(text, end + 1, next);
    } else if (!(kind === "header" && part === "headers")) {
      break;
    }
    end = next;
  }
  // Headers that the text's end cuts before their blank line go with the block.
  return part === "headers" && end + 1 >= text.length ? trimmedEnd(text, marker.end, end) : covered;
}

/**
 * Where the key text before an end marker whose begin marker is gone starts. The marker's line
 * must hold nothing before it but key text or the prefix that the key's lines carry too (its
 * indentation included). Above it come the key's last line (any base64 text, as long as lines of
 * the key's width come above it; alone it must read as key material), and lines of that width,
 * each after that prefix; a shorter line at the very start of the text (where a tail of a log cut
 * it) too. A width under a PEM line's counts only when the topmost line starts a known encoding.
 * A prefix stays.
 */
function keyTextBefore(text: string, marker: Marker, floor: number): number {
  const lineStart = lineStartWithin(text, marker.start, floor);
  if (lineStart < 0) return marker.start;
  const before = text.slice(lineStart, marker.start);
  const keyBefore = KEY_TEXT_BEFORE_END.test(before);
  const prefix = prefixPattern(keyBefore ? "" : before);
  // The key's last line when it stands before the marker.
  let start = keyBefore && before ? lineStart : marker.start;
  let last = keyBefore && before ? { start, length: before.length, word: false } : undefined;
  let width = 0;
  let top = "";
  let line = lineStart;
  while (line > floor) {
    const previous = lineStartWithin(text, line - 1, floor);
    if (previous < 0) break;
    const content = contentAfter(text, previous, line - 1, prefix, false);
    if (!content) break;
    const value = text.slice(content[0], content[1]);
    if (!BASE64_TEXT.test(value)) break;
    const word = PROSE_WORD.test(value);
    const cutByTextStart =
      previous === 0 && !word && value.length < Math.max(width, last?.length ?? 0);
    if (!last) {
      last = { start: content[0], length: value.length, word };
    } else if (width === 0) {
      if (word || (value.length < last.length && !cutByTextStart)) break;
      width = Math.max(value.length, last.length);
      start = content[0];
      top = value;
    } else if (!word && (value.length === width || cutByTextStart)) {
      start = content[0];
      top = value;
    } else {
      break;
    }
    line = previous;
  }
  if (width > 0 && width < PEM_WIDTH && !startsEncoding(top)) {
    width = 0;
    start = keyBefore && before ? lineStart : marker.start;
  }
  // A last line alone must read as key material.
  if (last && width === 0 && !last.word) start = last.start;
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
