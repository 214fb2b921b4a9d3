// The AI review and the consistency check of the open chapter: a dialog of findings filled by one call, the
// snapshot kept before acting on them, and the repair that turns them into a revised chapter in the slot.
import { useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, chapterApi, reportError } from '../../api';
import type { ConflictItem, ReviewItem } from '../../api/types';
import { message } from '../../lib/feedback';
import { useAiOutputStore } from '../../store/ai';
import type { EditorSession } from './editorSession';
import { NO_CHAPTER, reviewFindings } from './model';
import { chapterRunIds, useRunFailure } from './useAiRuns';

const NO_TEXT = '本章还没有正文';

export interface Findings<T> {
  open: boolean;
  loading: boolean;
  items: T[];
}

const closed = { open: false, loading: false, items: [] };

export function useFindings(session: EditorSession, projectId: number | null, chapterId: number | null, action: string, model: string) {
  const navigate = useNavigate();
  const fail = useRunFailure();
  const [review, setReview] = useState<Findings<ReviewItem>>(closed);
  const [check, setCheck] = useState<Findings<ConflictItem>>(closed);
  const [snapBusy, setSnapBusy] = useState(false);
  const report = (e: unknown) => reportError(e, { navigate: (to, o) => void navigate(to, o) });

  const guard = (): { project_id: number; chapter_id: number } | null => {
    if (projectId === null || chapterId === null) {
      message().warning(NO_CHAPTER);
      return null;
    }
    if (!session.text.trim()) {
      message().warning(NO_TEXT);
      return null;
    }
    return { project_id: projectId, chapter_id: chapterId };
  };

  // A dialog of findings filled by one call, closed again when the call fails.
  const run = async <T,>(state: Findings<T>, set: (f: Findings<T>) => void, ask: (request: { project_id: number; chapter_id: number }) => Promise<T[]>) => {
    if (state.loading) return;
    const ids = guard();
    if (!ids) return;
    set({ open: true, loading: true, items: [] });
    try {
      set({ open: true, loading: false, items: await ask(ids) });
    } catch (e) {
      set(closed);
      report(e);
    }
  };

  const snapshot = async () => {
    if (chapterId === null) return;
    setSnapBusy(true);
    try {
      await chapterApi.snapshotVersion(chapterId, 'ai_revise');
      message().success('已存为版本，可放心据建议修改（历史版本里可回滚）');
    } catch (e) {
      report(e);
    } finally {
      setSnapBusy(false);
    }
  };

  const repair = async (findings: ConflictItem[], from: 'review' | 'check') => {
    const ids = chapterRunIds(projectId, chapterId);
    if (!ids) return;
    if (findings.length === 0) return;
    if (from === 'review') setReview((r) => ({ ...r, open: false }));
    else setCheck((c) => ({ ...c, open: false }));
    useAiOutputStore.getState().startWorkspace({ mode: 'chapter', action, reviseRange: null, chapterId });
    try {
      const request: Parameters<typeof aiApi.reviseChapter>[0] = { project_id: ids.projectId, chapter_id: ids.chapterId, conflicts: findings };
      if (model) request.model = model;
      const text = await aiApi.reviseChapter(request);
      useAiOutputStore.getState().finishWorkspace(typeof text === 'string' ? text : '');
      message().success('修复稿已生成，请在下方查看，确认后点「采纳为整章」替换正文');
    } catch (e) {
      fail(e);
    }
  };

  return {
    review,
    check,
    snapBusy,
    snapshot,
    runReview: () => run(review, setReview, aiApi.reviewChapter),
    runCheck: () => run(check, setCheck, aiApi.checkConsistency),
    closeReview: () => setReview((r) => ({ ...r, open: false })),
    closeCheck: () => setCheck((c) => ({ ...c, open: false })),
    repairReview: () => repair(reviewFindings(review.items), 'review'),
    repairCheck: () => repair(check.items, 'check'),
  };
}
