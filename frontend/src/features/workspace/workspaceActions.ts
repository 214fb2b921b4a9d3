// The writing page's operations beside its chapter list: the edit operations the AI panel adopts with, the
// summaries, the chapter dialog with new, rename, delete and restore, the writing style and the two jobs.
import { useMemo, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, chapterApi, configApi, reportError, storyboardApi } from '../../api';
import type { ChapterHead, ChapterInput } from '../../api/types';
import { message, modal } from '../../lib/feedback';
import { usePrefsStore } from '../../store/prefs';
import { useChapterStore, useProjectStore } from '../../store/project';
import type { ChapterDialogState, StyleValues } from './Dialogs';
import type { EditorSession } from './editorSession';
import { clampRange, insertAtEnd, locateRange, NO_CHAPTER, RANGE_MOVED, type CapturedRange } from './model';
import type { PanelOps } from './useAiRuns';
import type { useChapterList } from './useChapterList';

// Summarises a chapter in the background and keeps the summary on the chapter it was asked for.
export function summarizeQuietly(id: number): void {
  chapterApi.summarizeChapter(id).then(
    (summary) => useChapterStore.getState().patchChapter(id, { summary }),
    () => {},
  );
}

export function usePanelOps(session: EditorSession): PanelOps {
  const ops: PanelOps = useMemo(
    () => ({
      insert: (text) => {
        if (session.chapterId === null) {
          message().warning(NO_CHAPTER);
          return;
        }
        const old = session.text;
        const next = insertAtEnd(old, text);
        session.change({ from: old.length, to: old.length, insert: next.slice(old.length) });
      },
      replaceRange: (range: CapturedRange, text) => {
        if (session.chapterId === null) {
          message().warning(NO_CHAPTER);
          return false;
        }
        const current = session.text;
        const at = locateRange(current, range);
        if (!at) {
          ops.insert(text);
          message().warning(RANGE_MOVED);
          return false;
        }
        const { start, end } = clampRange(current.length, at.start, at.end);
        session.change({ from: start, to: end, insert: text });
        return true;
      },
      replaceAll: async (text) => {
        const id = session.chapterId;
        if (id === null) {
          message().warning(NO_CHAPTER);
          return;
        }
        // What the writer typed while the chapter was generated is stored first, and the adopting save keeps it
        // as a version before the generated text replaces it.
        if (!(await session.flush())) return;
        if (session.chapterId !== id) return;
        session.change({ from: 0, to: session.text.length, insert: text }, false);
        if (await session.save({ keep: true })) {
          session.contentChanged = false;
          summarizeQuietly(id);
        }
      },
    }),
    [session],
  );
  return ops;
}

// Summaries: the footer's for the open chapter, the menu's for any chapter.
export function useSummaries(session: EditorSession) {
  const [summarizing, setSummarizing] = useState(false);
  const summarizeOpen = async () => {
    const id = session.chapterId;
    if (id === null) {
      message().warning(NO_CHAPTER);
      return;
    }
    if (summarizing) return;
    setSummarizing(true);
    try {
      if (!(await session.flush())) return;
      const summary = await chapterApi.summarizeChapter(id);
      useChapterStore.getState().patchChapter(id, { summary });
      if (session.chapterId === id) session.contentChanged = false;
      message().success('已生成本章摘要');
    } catch (e) {
      reportError(e);
    } finally {
      setSummarizing(false);
    }
  };
  const summarizeAny = async (c: ChapterHead) => {
    try {
      if (c.id === session.chapterId && !(await session.flush())) return;
      const summary = await chapterApi.summarizeChapter(c.id);
      useChapterStore.getState().patchChapter(c.id, { summary });
      message().success(`已生成「${c.title}」摘要`);
    } catch (e) {
      reportError(e);
    }
  };
  return { summarizing, summarizeOpen, summarizeAny };
}

// The chapter dialog (new or settings) and the list's delete and restore.
export function useChapterDialog(session: EditorSession, list: ReturnType<typeof useChapterList>) {
  const [dialog, setDialog] = useState<ChapterDialogState | null>(null);
  const newChapter = (volume?: string, after?: number) => {
    const open = useChapterStore.getState().currentChapter;
    setDialog({
      chapter: null,
      title: `第 ${useChapterStore.getState().chapters.length + 1} 章`,
      volume: volume ?? open?.volume ?? '',
      after,
    });
  };
  const editChapter = (c: ChapterHead) => setDialog({ chapter: c, title: c.title, volume: c.volume });

  const saveDialog = async () => {
    const d = dialog;
    const p = useProjectStore.getState().currentProject;
    if (!d || !p) return;
    try {
      if (!(await session.flush())) return;
      if (d.chapter) {
        const fresh = useChapterStore.getState().chapters.find((x) => x.id === d.chapter!.id) ?? d.chapter;
        // Only the title and the volume: the text and outline stay as stored (the open chapter's edits were
        // just saved).
        await list.rename(fresh, d.title.trim() || fresh.title, d.volume.trim());
      } else {
        const input: ChapterInput = {
          project_id: p.id,
          title: d.title.trim() || `第 ${useChapterStore.getState().chapters.length + 1} 章`,
        };
        if (d.volume.trim()) input.volume = d.volume.trim();
        const below = d.after !== undefined && useChapterStore.getState().chapters.some((x) => x.id === d.after);
        await list.create(input, below ? d.after : undefined);
      }
      setDialog(null);
    } catch (e) {
      reportError(e);
    }
  };

  const deleteChapter = (c: ChapterHead) =>
    modal().confirm({
      title: `删除章节「${c.title}」？`,
      content: '将移入回收站（软删除）。',
      okText: '删除',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: async () => {
        try {
          await list.remove(c);
          message().success('已删除');
        } catch (e) {
          reportError(e);
        }
      },
    });

  // A deleted chapter comes back into its volume and place; the list shows it again.
  const restoreChapter = async (c: ChapterHead): Promise<boolean> => {
    try {
      await list.restore(c);
      message().success(`已恢复「${c.title}」`);
      return true;
    } catch (e) {
      reportError(e);
      return false;
    }
  };
  return { dialog, setDialog, newChapter, editChapter, saveDialog, deleteChapter, restoreChapter };
}

// The work's writing style and the two background jobs.
export function useWorkActions(session: EditorSession) {
  const navigate = useNavigate();
  const saveStyle = async (v: StyleValues): Promise<boolean> => {
    const p = useProjectStore.getState().currentProject;
    if (!p) return false;
    const prompt = v.prompt.trim();
    const sample = v.sample.trim();
    try {
      await storyboardApi.setStylePrompt(p.id, prompt);
      await storyboardApi.setStyleSample(p.id, sample);
      if (v.asDefault) {
        await configApi.set('default_style_prompt', prompt);
        await configApi.set('default_style_sample', sample);
      }
      // Stored anew, the work lists its chapters again (pending edits are stored first).
      if (!(await session.flush())) return false;
      useProjectStore.getState().setCurrentProject({ ...p, style_prompt: prompt, style_sample: sample });
      message().success(v.asDefault ? '已保存，并设为新作品默认文风' : '已保存写作风格');
      return true;
    } catch (e) {
      reportError(e);
      return false;
    }
  };

  const startBook = async (skipFailed: boolean, revise: boolean) => {
    const p = useProjectStore.getState().currentProject;
    if (!p) return;
    usePrefsStore.getState().setAutoRevise(revise);
    try {
      if (!(await session.flush())) return;
      await aiApi.generateAllChapters(p.id, skipFailed, revise);
      message().info('已开始后台生成全本，可继续其他操作');
    } catch (e) {
      reportError(e, { navigate: (to, o) => void navigate(to, o) });
    }
  };

  const startSummaries = () =>
    modal().confirm({
      title: '批量生成摘要',
      content:
        '将为所有「有正文、还没摘要」的章节逐章生成 1-2 句摘要（已有摘要的章自动跳过）。摘要供 AI 续写/审校时作前文脉络索引、长篇更连贯。逐章调用 AI、按章数计费；生成期间可随时点「停止」。',
      okText: '开始生成',
      cancelText: '取消',
      onOk: async () => {
        const p = useProjectStore.getState().currentProject;
        if (!p) return;
        try {
          if (!(await session.flush())) return;
          await aiApi.summarizeAllChapters(p.id);
          message().info('已开始后台批量生成摘要，可继续其他操作');
        } catch (e) {
          reportError(e, { navigate: (to, o) => void navigate(to, o) });
        }
      },
    });
  return { saveStyle, startBook, startSummaries };
}
