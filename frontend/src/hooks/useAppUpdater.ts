// Background update checks, the download and install-with-restart, for as long as the rail layout is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { processApi, updaterService } from '../api/client';
import type { DownloadEvent } from '../api/types';
import { message, modal, notification } from '../lib/feedback';
import { useBookGenStore } from '../store/progress';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'installing';

const FIRST_CHECK_MS = 5000;
const CHECK_EVERY_MS = 1_800_000;
const READY_KEY = 'tessalycomic-update-ready';

const asText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export interface AppUpdater {
  phase: UpdatePhase;
  newVersion: string | null;
  body: string;
  progress: number;
  error: string | null;
  checkForUpdate: (opts?: { manual?: boolean }) => Promise<void>;
  installAndRelaunch: (opts?: { skipActiveCheck?: boolean }) => Promise<void>;
}

export function useAppUpdater(): AppUpdater {
  const [phase, setPhaseState] = useState<UpdatePhase>('idle');
  const [newVersion, setNewVersion] = useState<string | null>(null);
  const [body, setBody] = useState('');
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const phaseRef = useRef<UpdatePhase>('idle');
  const held = useRef<{ version: string } | null>(null);
  const announced = useRef<string | null>(null);
  const mounted = useRef(true);

  const setPhase = (p: UpdatePhase) => {
    phaseRef.current = p;
    if (mounted.current) setPhaseState(p);
  };

  const download = useCallback(async () => {
    setPhase('downloading');
    setProgress(0);
    setError(null);
    let total = 0;
    let got = 0;
    try {
      await updaterService.download((e: DownloadEvent) => {
        if (e.phase === 'started') total = e.contentLength ?? 0;
        else if (e.phase === 'progress') {
          got += e.chunkLength;
          if (total > 0) setProgress(Math.round((got * 100) / total));
        } else setProgress(100);
      });
      setProgress(100);
      setPhase('ready');
      const v = held.current?.version ?? null;
      if (v && v !== announced.current) {
        announced.current = v;
        notification().success({
          key: READY_KEY,
          message: `新版本 v${v} 已就绪`,
          description: '更新已下载完成，重启应用即可生效。',
          duration: 0,
          placement: 'bottomRight',
        });
      }
    } catch (e) {
      setError(asText(e));
      setPhase('available');
    }
  }, []);

  const checkForUpdate = useCallback(
    async (opts?: { manual?: boolean }) => {
      if (phaseRef.current === 'checking' || phaseRef.current === 'downloading') return;
      setPhase('checking');
      setError(null);
      try {
        const update = await updaterService.check();
        if (update) {
          held.current = { version: update.version };
          setNewVersion(update.version);
          setBody(update.body ?? '');
          setPhase('available');
          await download();
        } else {
          setPhase('idle');
          if (opts?.manual) message().success('当前已是最新版本');
        }
      } catch (e) {
        setPhase('idle');
        if (opts?.manual) message().warning(`检查更新失败：${asText(e)}`);
      }
    },
    [download],
  );

  const installAndRelaunch = useCallback(async (opts?: { skipActiveCheck?: boolean }) => {
    if (!held.current || phaseRef.current !== 'ready') return;
    if (!opts?.skipActiveCheck && useBookGenStore.getState().running) {
      modal().confirm({
        title: '正在生成全本，确定现在重启更新？',
        content:
          '「一键生成全本」正在后台运行，重启会中断生成（已生成的章节会保留，可再次点「一键生成」从断点续写）。建议等生成完成后再更新。',
        okText: '仍然重启更新',
        okButtonProps: { danger: true },
        cancelText: '稍后',
        onOk: () => {
          void installAndRelaunch({ skipActiveCheck: true });
        },
      });
      return;
    }
    setPhase('installing');
    setError(null);
    notification().destroy(READY_KEY);
    try {
      // The restart waits for the saves the pages owe, as an exit does (and asks when they fail).
      const saves = await import('../lib/pendingSaves');
      const restarted = await saves.exitAfterSaves(async () => {
        await updaterService.install();
        // What was typed while the update installed.
        await saves.flushPendingSaves();
        await processApi.relaunch();
        return true;
      });
      if (!restarted) setPhase('ready');
    } catch (e) {
      const text = asText(e);
      setError(text);
      setPhase('ready');
      modal().error({ title: '更新安装失败', content: text, okText: '知道了' });
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const first = window.setTimeout(() => void checkForUpdate(), FIRST_CHECK_MS);
    const every = window.setInterval(() => void checkForUpdate(), CHECK_EVERY_MS);
    return () => {
      mounted.current = false;
      window.clearTimeout(first);
      window.clearInterval(every);
    };
  }, [checkForUpdate]);

  return { phase, newVersion, body, progress, error, checkForUpdate, installAndRelaunch };
}
