// Where a credential's value ends in free text. A quoted value goes through its closing quote, a
// value in brackets through its matching close bracket, and a word directly followed by a bracket
// (`Some(`) or by a string's prefix quote (`b'`) through that bracket's or quote's close; a bare
// value goes up to a blank, a comma, a quote or a closing bracket. Nothing reaches past the line's
// end: an unclosed value ends there.

/** Quotes as logs write them: as \u, \x or percent escapes, after a backslash, or plain. */
export const QUOTES: readonly string[] = [
  "\\u0022",
  "\\u0027",
  "\\x22",
  "\\x27",
  "%22",
  "%27",
  '\\"',
  "\\'",
  '"',
  "'",
];
const OPENING = "([{";
const CLOSING = ")]}";
// What a credential already redacted by the authorization rule looks like.
const AUTHORIZATION_REDACTED = /(?:bearer|basic) \[redacted\](?=[\s,"'\])}]|$)/iy;
// The prefixes that make a word and a quote one string: b'…', r"…", u8"…" and the like.
const STRING_PREFIX = /^(?:[bfrul]|br|rb|fr|rf|u8)$/i;
const BARE_END = /[\s,"'\])}]/;

function quoteAt(text: string, at: number): string | undefined {
  // Every quote starts with one of these; most characters are none of them.
  if (!`\\%"'`.includes(text[at] ?? "")) return undefined;
  return QUOTES.find((quote) => text.startsWith(quote, at));
}

/** The end of a string that opens with `quote` at `at`: after its closing quote, or at the line's
 *  end. Within plain double quotes a backslash escapes the next character. */
function stringEnd(text: string, at: number, quote: string): number {
  for (let i = at + quote.length; i < text.length; i += 1) {
    const char = text[i];
    if (char === "\n") return i;
    if (quote === '"' && char === "\\" && text[i + 1] !== "\n") i += 1;
    else if (text.startsWith(quote, i)) return i + quote.length;
  }
  return text.length;
}

/** The end of a bracketed group that opens at `at`: after its matching close bracket, or at the
 *  line's end. Strings inside it are skipped whole. */
function groupEnd(text: string, at: number): number {
  let depth = 0;
  for (let i = at; i < text.length;) {
    const char = text[i]!;
    if (char === "\n") return i;
    const quote = quoteAt(text, i);
    if (quote !== undefined) {
      i = stringEnd(text, i, quote);
    } else if (char === "\\") {
      i += text[i + 1] === "\n" ? 1 : 2;
    } else {
      if (OPENING.includes(char)) depth += 1;
      else if (CLOSING.includes(char) && (depth -= 1) === 0) return i + 1;
      i += 1;
    }
  }
  return text.length;
}

/** Where the credential value that starts at `at` ends; `at` itself when there is none. */
export function credentialValueEnd(text: string, at: number): number {
  AUTHORIZATION_REDACTED.lastIndex = at;
  if (AUTHORIZATION_REDACTED.test(text)) return AUTHORIZATION_REDACTED.lastIndex;
  const quote = quoteAt(text, at);
  if (quote !== undefined) return stringEnd(text, at, quote);
  let end = at;
  while (end < text.length) {
    const char = text[end]!;
    if (OPENING.includes(char)) {
      end = groupEnd(text, end);
    } else if ((char === '"' || char === "'") && STRING_PREFIX.test(text.slice(at, end))) {
      return stringEnd(text, end, char);
    } else if (BARE_END.test(char)) {
      break;
    } else {
      end += 1;
    }
  }
  return end;
}
