// The word count of a text as every page counts it. Apart from the formats: the first screen shows counts the
// back end made, and carries no counting of its own.

const SPACE = /\s/gu;

// Characters that are not white space, counted by code point.
export function countWords(text: string): number {
  const kept = text.replace(SPACE, '');
  let n = kept.length;
  // A code point above U+FFFF takes two UTF-16 units; count it once.
  for (let i = 0; i < kept.length; i++) {
    const c = kept.charCodeAt(i);
    if (c >= 0xdc00 && c <= 0xdfff) n--;
  }
  return n;
}
