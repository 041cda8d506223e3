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
const HEADER_LINE = /^[A-Za-z][A-Za-z0-9-]*: [^\n]*$/;
const BLANK_LINE = /^[ \t]*\r?$/;

type LineKind = "base64" | "header" | "blank" | "other";

interface Marker {
  start: number;
  end: number;
}

function isDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}

/**
 * Where a line's text after `prefix` starts, or -1 when the line does not start with it. A digit
 * stands for any digit, so that time stamps of one block's lines count as one prefix.
 */
function afterPrefix(text: string, lineStart: number, lineEnd: number, prefix: string): number {
  if (lineEnd - lineStart < prefix.length) return -1;
  for (let i = 0; i < prefix.length; i += 1) {
    const code = text.charCodeAt(lineStart + i);
    const expected = prefix.charCodeAt(i);
    if (code !== expected && !(isDigit(code) && isDigit(expected))) return -1;
  }
  return lineStart + prefix.length;
}

function kindOf(content: string): LineKind {
  if (BASE64_LINE.test(content)) return "base64";
  if (HEADER_LINE.test(content)) return "header";
  return BLANK_LINE.test(content) ? "blank" : "other";
}

/**
 * What a line of a block holds after the marker line's prefix or (as a logger writes the later
 * lines of one message) from its start. A blank line may carry the prefix without its blanks.
 */
function lineAfterBegin(
  text: string,
  lineStart: number,
  lineEnd: number,
  prefix: string | undefined,
): LineKind {
  for (const candidate of prefix ? [prefix, prefix.trimEnd(), ""] : [""]) {
    const contentStart = afterPrefix(text, lineStart, lineEnd, candidate);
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
  const prefix = lineStart < 0 ? undefined : text.slice(lineStart, marker.start);
  let covered = contentEnd(text, end);
  let part: "marker" | "headers" | "body" = "marker";
  while (end + 1 < limit) {
    const next = lineEndWithin(text, end + 1, limit);
    if (next < 0) break;
    const kind = lineAfterBegin(text, end + 1, next, prefix);
    if (kind === "header" && part !== "body") {
      part = "headers";
    } else if (kind === "base64" || (kind === "blank" && part === "headers")) {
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
 * marker's line when key text comes before it there, then the lines before it that hold base64
 * text after the marker line's prefix, never before `floor`. A prefix itself stays.
 */
function keyTextBefore(text: string, marker: Marker, floor: number): number {
  const lineStart = lineStartWithin(text, marker.start, floor);
  if (lineStart < 0) return marker.start;
  const before = text.slice(lineStart, marker.start);
  const prefix = KEY_TEXT_BEFORE_END.test(before) ? "" : before;
  let start = prefix === "" ? lineStart : marker.start;
  let line = lineStart;
  while (line > floor) {
    const previous = lineStartWithin(text, line - 1, floor);
    if (previous < 0) break;
    const contentStart = afterPrefix(text, previous, line - 1, prefix);
    if (contentStart < 0 || !BASE64_LINE.test(text.slice(contentStart, line - 1))) break;
    start = contentStart;
    line = previous;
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
