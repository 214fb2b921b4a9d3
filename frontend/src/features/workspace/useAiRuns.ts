// The AI assistant's runs: the four snippet actions, a whole chapter, regenerating, stopping and adopting the
// result into the chapter. What streams collects in the shared workspace slot, so a run outlives the panel.
import { useEffect, useState } from 'react';
import { useNavigate } from '../../lib/router';
import { aiApi, errorMessage, reportError } from '../../api';
import { message } from '../../lib/feedback';
import { useAiOutputStore } from '../../store/ai';
import { usePrefsStore } from '../../store/prefs';
import type { EditorSession } from './editorSession';
import { NO_CHAPTER, type CapturedRange } from './model';

export const ACTIONS = ['续写', '润色', '扩写', '卡文'] as const;
export const BUSY = '有 AI 生成正在进行，请稍候';

export interface PanelOps {
  insert: (text: string) => void;
  replaceAll: (text: string) => Promise<void>;
  // Answers false when the result went to the end of the chapter instead.
  replaceRange: (range: CapturedRange, text: string) => boolean;
}

export interface RunTarget {
  session: EditorSession;
  projectId: number | null;
  chapterId: number | null;
  ops: PanelOps;
}

export const workspaceSlot = () => useAiOutputStore.getState().workspace;

// A failed generation keeps what streamed and says why (the missing-setting dialogs included).
export function useRunFailure(): (e: unknown) => void {
  const navigate = useNavigate();
  return (e: unknown) => {
    useAiOutputStore.getState().failWorkspace(errorMessage(e));
    reportError(e, { navigate: (to, o) => void navigate(to, o) });
  };
}

// A whole-chapter run (generation or repair) may start: nothing else generating, a chapter open.
export function chapterRunIds(projectId: number | null, chapterId: number | null): { projectId: number; chapterId: number } | null {
  if (workspaceSlot().generating) {
    message().warning(BUSY);
    return null;
  }
  if (projectId === null || chapterId === null) {
    message().warning(NO_CHAPTER);
    return null;
  }
  return { projectId, chapterId };
}

export function useAiRuns({ session, projectId, chapterId, ops }: RunTarget, thisGenerating: boolean) {
  const [action, setAction] = useState<string>('续写');
  const [extra, setExtra] = useState('');
  const [model, setModel] = useState('');
  const [stopping, setStopping] = useState(false);
  const autoRevise = usePrefsStore((s) => s.autoRevise);
  const fail = useRunFailure();

  useEffect(() => {
    if (!thisGenerating) setStopping(false);
  }, [thisGenerating]);

  const takeExtra = () => {
    const t = extra.trim();
    setExtra('');
    return t || undefined;
  };

  const snippet = (act: string) => {
    if (workspaceSlot().generating) {
      message().warning(BUSY);
      return;
    }
    let content: string;
    let range: CapturedRange | null = null;
    if (act === '润色' || act === '扩写') {
      const sel = session.selection;
      const text = session.text.slice(sel.start, sel.end);
      if (!text.trim()) {
        message().warning(`请先在正文中选中要${act}的文字`);
        return;
      }
      content = text;
      // The selected text goes with its offsets: text typed during the stream may move it.
      range = { start: sel.start, end: sel.end, text };
    } else {
      content = session.text;
    }
    const instruction = takeExtra();
    setAction(act);
    useAiOutputStore.getState().startWorkspace({ mode: 'snippet', action: act, reviseRange: range, chapterId });
    const request: Parameters<typeof aiApi.generate>[0] = { action: act, content };
    if (model) request.model = model;
    if (instruction) request.instruction = instruction;
    if (projectId !== null) request.project_id = projectId;
    if (chapterId !== null) request.chapter_id = chapterId;
    aiApi.generate(request).catch(fail);
  };

  const wholeChapter = () => {
    const ids = chapterRunIds(projectId, chapterId);
    if (!ids) return;
    const instruction = takeExtra();
    useAiOutputStore.getState().startWorkspace({ mode: 'chapter', action, reviseRange: null, chapterId });
    const request: Parameters<typeof aiApi.generateChapter>[0] = { project_id: ids.projectId, chapter_id: ids.chapterId, auto_revise: autoRevise };
    if (model) request.model = model;
    if (instruction) request.instruction = instruction;
    aiApi.generateChapter(request).catch(fail);
  };

  const regenerate = () => (workspaceSlot().mode === 'chapter' ? wholeChapter() : snippet(action));

  const stop = () => {
    setStopping(true);
    aiApi.cancelWorkspace().catch((e) => reportError(e));
  };

  const adopt = async () => {
    const slot = workspaceSlot();
    const text = slot.output.trim();
    if (!text) return;
    if (slot.mode === 'chapter') {
      await ops.replaceAll(text);
      message().success('已写入本章正文（原内容已替换）');
    } else {
      const range = slot.reviseRange as CapturedRange | null;
      if ((slot.action === '润色' || slot.action === '扩写') && range) {
        if (ops.replaceRange(range, text)) message().success(`已用${slot.action}结果替换选中文字`);
      } else {
        ops.insert(text);
        message().success('已插入正文');
      }
    }
    useAiOutputStore.getState().clearWorkspace();
  };

  return { action, extra, setExtra, model, setModel, stopping, snippet, wholeChapter, regenerate, stop, adopt };
}
