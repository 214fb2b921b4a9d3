// The jobs that keep the list layout's buttons off: the chapter's batches (run here, or elsewhere in the page by
// their active-job key), the AI storyboard of the chapter, and single-shot jobs (a call out, or the shot's newest
// task row pending or running in the back end).
import { useMemo } from 'react';
import type { StoryboardShot } from '../../api';
import { useBusyStore } from '../../store/misc';
import type { ChapterBatches } from './chapterBatches';
import { batchKey, shotJobKey } from './model';
import { useRunningMedia } from './useRunningMedia';

export function useListLocks(chapterId: number | null, shots: readonly StoryboardShot[], batches: ChapterBatches, generating: boolean) {
  const active = useBusyStore((s) => s.active);
  const image = chapterId !== null && !!active[batchKey('image', chapterId)];
  const video = chapterId !== null && !!active[batchKey('video', chapterId)];
  const voice = chapterId !== null && !!active[batchKey('voice', chapterId)];
  const keys = useMemo(() => ({ image, video, voice }), [image, video, voice]);
  const runningMedia = useRunningMedia(chapterId);
  const shotRunning = (kind: 'image' | 'video' | 'voice') => {
    const rows = runningMedia[kind === 'voice' ? 'tts' : kind];
    return shots.some((s) => !!active[shotJobKey(kind, s.id)] || rows.has(s.id));
  };
  const shotImageRunning = shotRunning('image');
  const imageBatch = keys.image || batches.progress.image !== null;
  const videoBatch = keys.video || batches.progress.video !== null;
  const voiceBatch = keys.voice || batches.progress.voice !== null;
  return {
    keys,
    shotImageRunning,
    shotVideoRunning: shotRunning('video'),
    shotVoiceRunning: shotRunning('voice'),
    imageLocked: shotImageRunning || imageBatch,
    videoDisabled: videoBatch || imageBatch || generating,
    voiceDisabled: voiceBatch || imageBatch || generating,
  };
}
