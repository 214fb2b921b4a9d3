// How long a shot (and a chapter's storyboard) will run, estimated from the narration read over it.
import type { StoryboardShot } from '../api/types';
import { countWords } from './wordCount';

type Timed = Pick<StoryboardShot, 'narration' | 'shot_type'>;

export function estimateShotSeconds(shot: Timed): number {
  const n = countWords(shot.narration ?? '');
  if (n === 0) return /[远全]/.test(shot.shot_type ?? '') ? 3.5 : 2.5;
  return Math.max(1.6, 0.25 + n / 5 + 0.5);
}

export function estimateChapterSeconds(shots: readonly Timed[]): number {
  return shots.reduce((sum, s) => sum + estimateShotSeconds(s), 0);
}

// "{t}s" below a minute (t to one decimal), else "{m}分{s}秒". The seconds are counted on the whole total,
// so 119.6 s reads "2分0秒" rather than "1分60秒".
export function formatSeconds(value: number): string {
  const t = Math.round(value * 10) / 10;
  if (t < 60) return `${t}s`;
  const whole = Math.round(t);
  return `${Math.floor(whole / 60)}分${whole % 60}秒`;
}
