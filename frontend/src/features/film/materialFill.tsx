// "一键铺满" fills the chapter's shots from the material library by their search words; "一键成画" first draws AI
// pictures for the shots that are not filled from footage (through the layout's own chapter picture batch), then
// fills the rest.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { materialApi, reportError, type StoryboardShot } from '../../api';
import { message, modal } from '../../lib/feedback';
import { needsAiPictures } from './model';

export interface MaterialFillOptions {
  chapterId: number | null;
  // The shots on screen now.
  shots: () => readonly StoryboardShot[];
  // Reads the view's shots again after a fill.
  reload: () => void | Promise<void>;
  // The layout's chapter picture batch, run without its confirmation.
  runImageBatch?: () => Promise<void>;
}

export interface MaterialFill {
  filling: boolean;
  painting: boolean;
  fill: () => Promise<void>;
  paint: () => Promise<void>;
}

const NO_SHOTS = '本章还没有分镜，先「AI 生成分镜」';

export function useMaterialFill({ chapterId, shots, reload, runImageBatch }: MaterialFillOptions): MaterialFill {
  const [filling, setFilling] = useState(false);
  const [painting, setPainting] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const runFill = useCallback(
    async (chapter: number, setBusy: (busy: boolean) => void) => {
      if (live.current) setBusy(true);
      try {
        const r = await materialApi.fillChapter(chapter);
        await reload();
        const low = r.low_confidence?.length ?? 0;
        const unmatched = r.unmatched?.length ?? 0;
        modal().success({
          title: '一键铺满完成',
          content: (
            <div className="fill-result">
              <p>
                本次铺上 <b>{r.filled}</b>
                {` 镜 · 已有视频跳过 ${r.already} 镜`}
              </p>
              {low > 0 ? <p className="fill-low">{`⚠ ${low} 镜匹配度低，建议核对画面`}</p> : null}
              {unmatched > 0 ? <p className="fill-unmatched">{`${unmatched} 镜库里没匹配到，可在「素材库」补素材后重铺，或用「导入视频」手动补`}</p> : null}
            </div>
          ),
        });
      } catch (e) {
        reportError(e, { dialogs: false });
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [reload],
  );

  const fill = useCallback(async () => {
    if (chapterId === null) return;
    if (shots().length === 0) {
      message().warning(NO_SHOTS);
      return;
    }
    await runFill(chapterId, setFilling);
  }, [chapterId, shots, runFill]);

  const paint = useCallback(async () => {
    if (chapterId === null) return;
    const list = shots();
    if (list.length === 0) {
      message().warning(NO_SHOTS);
      return;
    }
    if (runImageBatch && needsAiPictures(list)) await runImageBatch();
    await runFill(chapterId, setPainting);
  }, [chapterId, shots, runFill, runImageBatch]);

  return useMemo(() => ({ filling, painting, fill, paint }), [filling, painting, fill, paint]);
}
