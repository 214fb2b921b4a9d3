// Compiled by the interface's type check, never run: each line under "@ts-expect-error" must fail to compile,
// else the check fails on the unused directive.
import { listen, subscribe } from './client';
import { useEvent } from '../hooks/useEvent';

export function listenersThatDoNotCompile(): void {
  // @ts-expect-error a misspelt event name
  useEvent('chapter://chnaged', () => {});
  // @ts-expect-error a misspelt payload field
  useEvent('chapter://changed', (p) => p.chapterID);
  // @ts-expect-error a field of another event's payload
  useEvent('media://task-progress', (p) => p.wordCount);
  // @ts-expect-error a payload typed by hand as something else
  useEvent('film://progress', (p: { done: boolean }) => p.done);
  // @ts-expect-error a misspelt event name
  void subscribe('ai://strem', () => {});
  // @ts-expect-error a misspelt payload field
  void listen('tz://update-progress', (e) => e.payload.contentLenght);
}

export function listenersThatCompile(): void {
  useEvent('chapter://changed', (p) => p.chapterId + p.wordCount);
  useEvent('close-requested', (p) => p satisfies null);
  void listen('tz://update-progress', (e) => (e.payload.phase === 'progress' ? e.payload.chunkLength : 0));
}
