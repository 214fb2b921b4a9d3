// The word count of a text as every page counts it. Apart from the formats: the first screen shows counts the
// back end made, and carries no counting of its own.

// White space as the interface's patterns know it (\s): tab to carriage return, blank, no-break space, the
// Ogham space, the typographic spaces, line and paragraph separators, the narrow and mathematical spaces, the
// ideographic space and the byte-order mark.
function isSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

// Characters that are not white space, counted by code point. One pass over the text, without a copy of it: a
// chapter of millions of characters is counted while the writer types.
export function countWords(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    // A code point above U+FFFF takes two UTF-16 units; its second one is not counted again.
    if (isSpace(c) || (c >= 0xdc00 && c <= 0xdfff)) continue;
    n++;
  }
  return n;
}
