// The focused shot's media as the studio's inspector shows them: its picture, the newest clip and voice-over
// with their status, and the job it runs (busy, which job, its phase). It follows the shot's jobs through their
// progress events; a job's busy state ends with its call, or for a moving clip with its last progress event.
import { useCallback, useEffect, useRef, useState } from 'react';
import { mediaApi, reportError, storyboardApi, type StoryboardShot } from '../../../api';
import { useEvent } from '../../../hooks/useEvent';
import { message } from '../../../lib/feedback';
import { useBusyStore } from '../../../store/busy';
import { hasImage, isEndPhase, shotJobKey } from '../model';
import { isPendingOrRunning, mediaFacts } from './studioModel';

export type Job = 'image' | 'video' | 'voice';

export interface MediaState {
  status: string | null;
  path: string | null;
}
const NO_MEDIA: MediaState = { status: null, path: null };

interface Options {
  shot: StoryboardShot;
  imageGen: boolean;
  reload: () => void;
  // A clip still being made when the shot is focused.
  onClipRunning: () => void;
}

export function useInspectorMedia({ shot, imageGen, reload, onClipRunning }: Options) {
  const id = shot.id;
  const [image, setImage] = useState<string | null>(null);
  const [video, setVideo] = useState<MediaState>(NO_MEDIA);
  const [voice, setVoice] = useState<MediaState>(NO_MEDIA);
  const [busy, setBusy] = useState(false);
  const [job, setJob] = useState<Job | null>(null);
  const [phase, setPhase] = useState<string | null>(null);
  const current = useRef(id);
  current.current = id;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const onClipRunningRef = useRef(onClipRunning);
  onClipRunningRef.current = onClipRunning;

  const loadImage = useCallback(async () => {
    const shotId = id;
    if (!hasImage(shot)) return setImage(null);
    const url = await storyboardApi.readShotImage(shotId).catch(() => null);
    if (alive.current && current.current === shotId) setImage(url);
    // Read again when the picture changes.
  }, [id, shot.image_path, shot.status]);

  const loadTasks = useCallback(
    async (kind: 'video' | 'tts') => {
      const shotId = id;
      const set = kind === 'video' ? setVideo : setVoice;
      try {
        const facts = mediaFacts(await mediaApi.listTasksForShot(shotId, kind));
        if (alive.current && current.current === shotId) set(facts);
        return facts;
      } catch {
        if (alive.current && current.current === shotId) set(NO_MEDIA);
        return NO_MEDIA;
      }
    },
    [id],
  );

  // A new focus: nothing busy, the media read anew; a clip still being made shows its tab once.
  useEffect(() => {
    setBusy(false);
    setJob(null);
    setPhase(null);
    setVideo(NO_MEDIA);
    setVoice(NO_MEDIA);
    void loadTasks('video').then((facts) => {
      if (imageGen && current.current === id && isPendingOrRunning(facts.status)) onClipRunningRef.current();
    });
    void loadTasks('tts');
  }, [id, loadTasks]);
  useEffect(() => {
    void loadImage();
  }, [loadImage]);

  useEvent('media://task-progress', (p) => {
    if (!p || p.shotId !== id) return;
    // A long clip's running events say which segment it makes.
    // (the polls of a segment say nothing: its text stays until the next one)
    setPhase((was) =>
      p.phase === 'running' ? (p.error ? `生成中… ${p.error}` : was?.startsWith('生成中… ') ? was : p.phase) : p.phase,
    );
    if (!isEndPhase(p.phase)) return;
    setBusy(false);
    setJob(null);
    setPhase(null);
    if (p.kind === 'image') void loadImage();
    else void loadTasks(p.kind === 'tts' ? 'tts' : 'video');
    reload();
    if (p.phase === 'timeout') message().info('视频生成耗时较长，任务仍在云端进行，可稍后在任务记录里刷新或重试');
  });

  // Runs a job of the shot: busy with the phase "submit" (and its key, so the list layout sees it), the job,
  // then busy off unless `work` answers true: the job goes on in the back end.
  const runJob = async (kind: Job, work: () => Promise<boolean | void>) => {
    const shotId = id;
    const key = shotJobKey(kind, shotId);
    setBusy(true);
    setJob(kind);
    setPhase('submit');
    useBusyStore.getState().begin(key);
    let keep = false;
    try {
      keep = (await work()) === true;
    } catch (e) {
      reportError(e, { dialogs: false });
    } finally {
      useBusyStore.getState().end(key);
      if (alive.current && current.current === shotId && !keep) {
        setBusy(false);
        setJob(null);
        setPhase(null);
      }
    }
  };

  return { image, video, voice, busy, job, phase, loadImage, loadTasks, runJob };
}
