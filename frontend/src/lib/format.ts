// Word counts and relative times as every page shows them (the count itself: wordCount.ts). Kept free of other modules: the library card uses
// them on the first screen.

// "{x} 万字" with one decimal from 10,000 words on, else "{n} 字".
export function formatWordCount(words: number): string {
  return words >= 10_000 ? `${(words / 10_000).toFixed(1)} 万字` : `${words} 字`;
}

// A total in units of 10,000 words with one decimal ("0.0" for none), as the library header writes it.
export function formatWan(words: number): string {
  return (words / 10_000).toFixed(1);
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

// How long ago a stored local time ("YYYY-MM-DD HH:MM:SS") was; a text that does not parse is shown as it is.
export function relativeTime(text: string, now: number = Date.now()): string {
  const at = new Date(text.replace(' ', 'T')).getTime();
  if (Number.isNaN(at)) return text;
  const d = now - at;
  if (d < MINUTE) return '刚刚';
  if (d < HOUR) return `${Math.floor(d / MINUTE)} 分钟前`;
  if (d < DAY) return `${Math.floor(d / HOUR)} 小时前`;
  if (d < 2 * DAY) return '昨天';
  if (d < 30 * DAY) return `${Math.floor(d / DAY)} 天前`;
  return text.slice(0, 10);
}
