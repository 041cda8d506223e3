// JSON Web Token shapes: starting at a word boundary (or right after an escape such as \u0022,
// %22 or \n, as JSON and addresses write them), three segments of letters, digits, "_" and
// "-" joined by single dots; the first begins with "eyJ" (the encoding of '{"') and four more
// characters, the other two have four characters or more; the token ends at a word boundary.
//
// The first two segments always run to the end of their run of segment characters (a dot must
// follow them), so every start inside one run shares one answer: each run is measured once, however
// many starts it holds, and the text is read in time proportional to its length.

import { startsWord } from "./credential-value";

const START = /eyJ/g;
const FIRST_SEGMENT_MIN = 7;
const SEGMENT_MIN = 4;

function isWordChar(code: number): boolean {
  return (
    (code >= 48 && code <= 57) ||
    (code >= 65 && code <= 90) ||
    (code >= 97 && code <= 122) ||
    code === 95
  );
}

function isSegmentChar(code: number): boolean {
  return isWordChar(code) || code === 45;
}

/** The end of the run of segment characters from `at`. */
function runEnd(text: string, at: number): number {
  let end = at;
  while (end < text.length && isSegmentChar(text.charCodeAt(end))) end += 1;
  return end;
}

/** Where a token whose first segment ends at `firstEnd` ends, or -1 when no token does. */
function tokenEnd(text: string, firstEnd: number): number {
  if (text[firstEnd] !== ".") return -1;
  const secondEnd = runEnd(text, firstEnd + 1);
  if (secondEnd - (firstEnd + 1) < SEGMENT_MIN || text[secondEnd] !== ".") return -1;
  const thirdStart = secondEnd + 1;
  // The third segment is the longest one that ends at a word boundary.
  for (let end = runEnd(text, thirdStart); end >= thirdStart + SEGMENT_MIN; end -= 1) {
    if (isWordChar(text.charCodeAt(end - 1)) !== isWordChar(text.charCodeAt(end))) return end;
  }
  return -1;
}

/** Replaces each token shape with `replacement`, leftmost first, as a global pattern would. */
export function replaceTokenShapes(text: string, replacement: string): string {
  let redacted = "";
  let kept = 0;
  // The run that the last start lay in, and the end of a token from it (-1 for none).
  let firstEnd = -1;
  let end = -1;
  START.lastIndex = 0;
  for (let start = START.exec(text); start; start = START.exec(text)) {
    if (!startsWord(text, start.index)) continue;
    if (start.index >= firstEnd) {
      firstEnd = runEnd(text, start.index);
      end = tokenEnd(text, firstEnd);
    }
    if (end < 0 || firstEnd - start.index < FIRST_SEGMENT_MIN) continue;
    redacted += text.slice(kept, start.index) + replacement;
    kept = end;
    START.lastIndex = end;
  }
  return redacted + text.slice(kept);
}
