// Where a credential's value lies in free text. A value goes at least to the next blank or
// separator, and further where a quote or a bracket says so: a quoted part through its closing
// quote, a bracketed part (also after a wrapper word such as `Some(` or `Token {`) through its
// matching close bracket, across the lines of a pretty printer's output within a bound. A sign that
// ends its line takes the lines below it that are indented further (YAML, also after `|` or `>`).
// Indentation is measured after the prefix (a logger's tag, a time stamp) that a line shares with
// the name's line. Escaped line breaks and tabs, blanks and a line continuation between the sign
// and the value are skipped; an escaped line break or tab ends a bare value; an escape that is
// itself escaped counts as that escape. No value reaches further than its bound. Each character is
// read a bounded number of times.
import { sharedLead } from "./private-keys";

/** Quotes as logs write them: plain, after backslashes, as \u or \x escapes, or percent-encoded
 *  (also with the percent sign itself encoded again), in any letter case. */
export const QUOTE_PATTERN = String.raw`\\+(?:u00(?:22|27)|x2[27]|["'])|%(?:25)*2[27]|["']`;

/** How far a value that spans lines may reach: lines after its first, and characters past its
 *  start (also where to look for it past escaped line breaks). */
export const VALUE_MAX_LINES = 64;
export const VALUE_MAX_CHARS = 4_096;

const OPENING = "([{";
const CLOSING = ")]}";
// What a credential already redacted by the authorization rule looks like.
const AUTHORIZATION_REDACTED = /(?:bearer|basic) \[redacted\](?=[\s,"'\])}]|$)/iy;
// The prefixes that make a word and a quote one string: b'…', r"…", u8"…" and the like.
const STRING_PREFIX = /^(?:[bfrul]|br|rb|fr|rf|u8)$/i;
// A word that wraps the bracket after it, with blanks between: `Token { … }`, `Some (…)`.
const WRAPPER = /^[A-Za-z_][A-Za-z0-9_]*$/;
// A YAML block marker that ends its line: the value is on the lines below.
const BLOCK_MARKER = /[|>][-+0-9]*[ \t]*\r?(?=\n)/y;
const LINE_BREAKS_AND_TABS = "\n\r\t";
const ESCAPED_LETTERS: Readonly<Record<string, string>> = { n: "\n", r: "\r", t: "\t" };

/** The line that holds a credential's name: where it starts and where the name starts. */
export interface NameLine {
  start: number;
  name: number;
}

/** An escape found in the text: where it ends and the character it stands for. */
interface Escape {
  end: number;
  char: string;
}

/** The value of a hexadecimal digit's character code, or -1. */
function hexValue(code: number): number {
  if (code >= 48 && code <= 57) return code - 48;
  const lower = code | 32;
  return lower >= 97 && lower <= 102 ? lower - 87 : -1;
}

/** The character that `digits` hexadecimal digits at `at` encode, or undefined. */
function hexChar(text: string, at: number, digits: number): string | undefined {
  let value = 0;
  for (let i = at; i < at + digits; i += 1) {
    const digit = hexValue(text.charCodeAt(i));
    if (digit < 0) return undefined;
    value = value * 16 + digit;
  }
  return String.fromCharCode(value);
}

function isLetterCode(code: number): boolean {
  const lower = code | 32;
  return lower >= 97 && lower <= 122;
}

function isWordCode(code: number): boolean {
  return isLetterCode(code) || (code >= 48 && code <= 57) || code === 95;
}

/**
 * True when a word may start at `at`: at a word boundary, or right after an escape that logs write
 * before a word (a backslash and a letter, \uXXXX, \xXX, %XX, also with the percent sign encoded
 * again). Reads back no further than that escape.
 */
export function startsWord(text: string, at: number): boolean {
  if (at === 0 || !isWordCode(text.charCodeAt(at - 1))) return true;
  if (text[at - 2] === "\\" && isLetterCode(text.charCodeAt(at - 1))) return true;
  if (text.startsWith("\\x", at - 4) && hexChar(text, at - 2, 2) !== undefined) return true;
  if (text.startsWith("\\u", at - 6) && hexChar(text, at - 4, 4) !== undefined) return true;
  if (hexChar(text, at - 2, 2) === undefined) return false;
  let percent = at - 3;
  while (percent >= 2 && text.startsWith("25", percent - 1)) percent -= 2;
  return text[percent] === "%";
}

/**
 * The escape at `at`: a run of backslashes and what follows it (\n, \", \u0022, \x27, \\u0022 …)
 * or a percent sign with its hex pair (%22, and %2522 with the percent sign encoded again).
 * Undefined for any other character. Runs are read once: the escape's end lies past them.
 */
function escapeAt(text: string, at: number): Escape | undefined {
  const first = text[at];
  if (first === "%") {
    let pair = at + 1;
    while (text.startsWith("25", pair) && hexChar(text, pair + 2, 2) !== undefined) pair += 2;
    const char = hexChar(text, pair, 2);
    return char === undefined ? undefined : { end: pair + 2, char };
  }
  if (first !== "\\") return undefined;
  let after = at + 1;
  while (text[after] === "\\") after += 1;
  const letter = text[after];
  const digits = letter === "u" || letter === "U" ? 4 : letter === "x" || letter === "X" ? 2 : 0;
  const char = digits > 0 ? hexChar(text, after + 1, digits) : undefined;
  if (char !== undefined) return { end: after + 1 + digits, char };
  if (letter === undefined || letter === "\n") return { end: after, char: "\\" };
  return { end: after + 1, char: ESCAPED_LETTERS[letter] ?? letter };
}

/** The quote at `at` as it is written there, if one is. */
function quoteAt(text: string, at: number): string | undefined {
  const char = text[at];
  if (char === '"' || char === "'") return char;
  const escape = escapeAt(text, at);
  return escape && (escape.char === '"' || escape.char === "'")
    ? text.slice(at, escape.end)
    : undefined;
}

/** True when the apostrophe at `at` stands between two letters, as in a word (user's). */
function isApostrophe(text: string, at: number): boolean {
  return (
    text[at] === "'" &&
    isLetterCode(text.charCodeAt(at - 1)) &&
    isLetterCode(text.charCodeAt(at + 1))
  );
}

/** True when the quote at `at` opens a string with the word before it (b'…', u8"…"): a word
 *  of its own, not the end of a longer one or of a quoted word (it's, 'ab'c). */
function followsStringPrefix(text: string, at: number): boolean {
  let start = at;
  while (start > 0 && at - start < 3 && isWordCode(text.charCodeAt(start - 1))) start -= 1;
  const before = text[start - 1] ?? "";
  return start < at && !/[\w"']/.test(before) && STRING_PREFIX.test(text.slice(start, at));
}

/** Where a line's content ends, before a carriage return. */
function contentEnd(text: string, end: number): number {
  return text.charCodeAt(end - 1) === 13 ? end - 1 : end;
}

/** How many blanks and tabs a line that starts at `lineStart` begins with. */
export function indentationAt(text: string, lineStart: number): number {
  let at = lineStart;
  while (text[at] === " " || text[at] === "\t") at += 1;
  return at - lineStart;
}

/**
 * The line that starts at `lineStart`, read under the name's line: where its text starts after
 * the prefix that it shares with the name's line and its indentation, and whether that
 * indentation is deeper than the name's.
 */
export function lineUnder(
  text: string,
  name: NameLine,
  lineStart: number,
): { content: number; deeper: boolean } {
  const [onName, onLine] = sharedLead(text, name.start, name.name, lineStart);
  const nameIndent = Math.min(indentationAt(text, onName), name.name - onName);
  const indent = indentationAt(text, onLine);
  return { content: onLine + indent, deeper: indent > nameIndent };
}

/** The end of a string that opens with `quote` at `at`: after its closing quote, written the same
 *  way, or at the line's end, or at `limit`. Within plain double quotes a backslash escapes the
 *  next character. */
function stringEnd(text: string, at: number, quote: string, limit: number): number {
  for (let i = at + quote.length; i < limit;) {
    const char = text[i];
    if (char === "\n") return i;
    if (quote === '"' && char === "\\" && text[i + 1] !== "\n") {
      i += 2;
    } else if (char === quote) {
      return i + 1;
    } else if (quote.length > 1 && (char === "\\" || char === "%")) {
      const escape = escapeAt(text, i);
      if (!escape) {
        i += 1;
      } else if (text.slice(i, escape.end) === quote) {
        return escape.end;
      } else {
        i = Math.max(escape.end, i + 1);
      }
    } else {
      i += 1;
    }
  }
  return limit;
}

/**
 * The end of a bracketed group that opens at `at`: after its matching close bracket. Strings inside
 * it are skipped whole. At a line break it goes on while the next line is indented deeper than
 * the credential name's line (`name`) or starts with a close bracket, as a pretty printer
 * writes a record, and while within VALUE_MAX_LINES and VALUE_MAX_CHARS of `valueStart`; else
 * it ends at that line break. It reads no further than `limit`.
 */
function groupEnd(
  text: string,
  at: number,
  valueStart: number,
  name: NameLine,
  limit: number,
): number {
  let depth = 0;
  let lines = 0;
  for (let i = at; i < limit;) {
    const char = text[i]!;
    if (char === "\n") {
      if (lines >= VALUE_MAX_LINES || i - valueStart >= VALUE_MAX_CHARS) return contentEnd(text, i);
      const { content, deeper } = lineUnder(text, name, i + 1);
      const first = text[content];
      if (!deeper && !(first !== undefined && CLOSING.includes(first))) return contentEnd(text, i);
      lines += 1;
      i = content;
      continue;
    }
    if (
      char === '"' ||
      (char === "'" && !(isApostrophe(text, i) && !followsStringPrefix(text, i)))
    ) {
      i = stringEnd(text, i, char, limit);
    } else if (char === "\\" || char === "%") {
      const escape = escapeAt(text, i);
      if (escape === undefined) i += 1;
      else if (escape.char === '"' || escape.char === "'")
        i = Math.max(stringEnd(text, i, text.slice(i, escape.end), limit), i + 1);
      // An escaped character is never a bracket of the group.
      else i = Math.max(escape.end, i + 1);
    } else {
      if (OPENING.includes(char)) depth += 1;
      else if (CLOSING.includes(char) && (depth -= 1) === 0) return i + 1;
      i += 1;
    }
  }
  return limit;
}

/**
 * The lines below a sign that ends its line, when they are indented deeper than the name's line
 * (`name`): where their text starts and where it ends, or undefined when the next line is not
 * such a line. Blank lines between them go with them; the bounds of a group hold, and the text
 * ends VALUE_MAX_CHARS past its start at the latest.
 */
export function valueBelow(text: string, at: number, name: NameLine): [number, number] | undefined {
  BLOCK_MARKER.lastIndex = at;
  let lineEnd = BLOCK_MARKER.test(text) ? BLOCK_MARKER.lastIndex : at;
  if (text[lineEnd] === "\r") lineEnd += 1;
  if (text[lineEnd] !== "\n") return undefined;
  let start = -1;
  let end = -1;
  for (let lines = 0; lineEnd < text.length && lines < VALUE_MAX_LINES; lines += 1) {
    const lineStart = lineEnd + 1;
    if (lineStart - at > VALUE_MAX_CHARS) break;
    const { content, deeper } = lineUnder(text, name, lineStart);
    const next = text.indexOf("\n", content);
    lineEnd = next < 0 ? text.length : next;
    const blank = contentEnd(text, lineEnd) <= content;
    if (!blank && !deeper) break;
    if (blank) continue;
    if (start < 0) start = content;
    end = contentEnd(text, lineEnd);
  }
  return start < 0 ? undefined : [start, Math.min(end, start + VALUE_MAX_CHARS)];
}

/**
 * One step of a bare value from `at`: where the next step starts, or -1 at a blank, a separator
 * (, " ' ) ] }), an escaped line break or tab, or the text's end. An apostrophe between two
 * letters is part of a word; a run of backslashes is one step, so a quote after it ends the value.
 */
function bareStep(text: string, at: number): number {
  const char = text[at];
  if (char === undefined) return -1;
  if (char === "\\" || char === "%") {
    const escape = escapeAt(text, at);
    if (escape !== undefined && LINE_BREAKS_AND_TABS.includes(escape.char)) return -1;
    let next = at + 1;
    while (char === "\\" && text[next] === "\\") next += 1;
    return next;
  }
  if (isApostrophe(text, at)) return at + 1;
  return /[\s,"'\])}]/.test(char) ? -1 : at + 1;
}

/** Where a bare value that starts at `at` ends: at its first blank or separator, or `limit`. */
function bareEnd(text: string, at: number, limit: number): number {
  let end = at;
  for (let next = bareStep(text, end); next >= 0 && end < limit; next = bareStep(text, end)) {
    end = next;
  }
  return Math.min(end, limit);
}

/** Where a value that starts at `at` ends by its quotes and brackets: a quoted value at its
 *  closing quote; else bare, through each bracketed group it holds or a wrapper word opens. */
function structuredEnd(text: string, at: number, name: NameLine, limit: number): number {
  const quote = quoteAt(text, at);
  if (quote !== undefined) return stringEnd(text, at, quote, limit);
  let end = at;
  while (end < limit) {
    const char = text[end]!;
    if (OPENING.includes(char)) {
      end = groupEnd(text, end, at, name, limit);
    } else if (char === " " || char === "\t") {
      // A word and blanks before a bracket: the word wraps the bracketed value.
      const blanks = indentationAt(text, end);
      if (!OPENING.includes(text[end + blanks] ?? "") || !WRAPPER.test(text.slice(at, end))) break;
      end += blanks;
    } else if (
      (char === '"' || char === "'") &&
      end - at <= 2 &&
      STRING_PREFIX.test(text.slice(at, end))
    ) {
      return stringEnd(text, end, char, limit);
    } else {
      const next = bareStep(text, end);
      if (next < 0) break;
      end = next;
    }
  }
  return Math.min(end, limit);
}

/**
 * Where a value starts after its sign at `at`: past blanks, escaped line breaks and tabs, and line
 * continuations (a backslash that ends its line; the next line's shared prefix and indentation
 * go with it), within the bounds of a value that spans lines; `at` itself past them.
 */
export function valueStart(text: string, at: number, name: NameLine): number {
  let lines = 0;
  for (let i = at; i - at <= VALUE_MAX_CHARS && lines <= VALUE_MAX_LINES;) {
    const char = text[i];
    if (char === " " || char === "\t") {
      i += 1;
      continue;
    }
    if (char !== "\\" && char !== "%") return i;
    const lineFeed = text[i + 1] === "\r" ? i + 2 : i + 1;
    if (char === "\\" && text[lineFeed] === "\n") {
      lines += 1;
      i = lineUnder(text, name, lineFeed + 1).content;
      continue;
    }
    const escape = escapeAt(text, i);
    if (escape === undefined || !LINE_BREAKS_AND_TABS.includes(escape.char)) return i;
    if (escape.char !== "\t") lines += 1;
    i = Math.max(escape.end, i + 1);
  }
  return at;
}

/**
 * Where the credential value that starts at `at` ends; `at` itself when there is none. `name` is
 * the name's line. The value goes as far as its quotes and brackets say, and never less far than
 * a bare value would, but no further than VALUE_MAX_CHARS past its start.
 */
export function credentialValueEnd(text: string, at: number, name: NameLine): number {
  AUTHORIZATION_REDACTED.lastIndex = at;
  if (AUTHORIZATION_REDACTED.test(text)) return AUTHORIZATION_REDACTED.lastIndex;
  const limit = Math.min(text.length, at + VALUE_MAX_CHARS);
  return Math.max(bareEnd(text, at, limit), structuredEnd(text, at, name, limit));
}
