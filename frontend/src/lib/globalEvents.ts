// Handlers of the events every page shares: whole-book and summary progress, and the AI streams.
import type { BookGenProgress, StreamEvent } from '../api/types';
import { useAiOutputStore } from '../store/ai';
import { useBookGenStore, useSummaryGenStore } from '../store/progress';
import { message } from './feedback';

export function onBookGen(p: BookGenProgress): void {
  const s = useBookGenStore.getState();
  switch (p.phase) {
    case 'writing':
    case 'done':
      s.setProgress({ current: p.current, total: p.total, title: p.title });
      break;
    case 'chapter_failed':
      s.markFailed();
      message().warning(`「${p.title}」生成失败已跳过：${p.error}`);
      break;
    case 'skipped':
      s.markSkipped();
      message().warning(`「${p.title}」已跳过：${p.error}`);
      break;
    case 'ended':
      s.reset();
      if (p.error) message().warning(`全本生成完成：${p.current} 章成功，${p.error}（失败章可再次点「一键生成」自动续写）`);
      else message().success(`全本生成完成：共 ${p.current} 章`);
      break;
    case 'cancelled':
      s.reset();
      message().warning(`已停止全本生成（已完成 ${p.current} 章）`);
      break;
    case 'failed':
      s.reset();
      // A job that ends before any chapter was taken up (no chat provider, nothing to write) names no chapter.
      if (p.title) message().error(`第 ${p.current + 1} 章「${p.title}」生成失败：${p.error}`);
      else message().error(`全本生成失败：${p.error}`);
      break;
  }
}

export function onSummaryGen(p: BookGenProgress): void {
  const s = useSummaryGenStore.getState();
  switch (p.phase) {
    case 'writing':
    case 'done':
      s.setProgress({ current: p.current, total: p.total, title: p.title });
      break;
    case 'chapter_failed':
      s.markFailed();
      break;
    case 'skipped':
      s.markSkipped();
      break;
    case 'ended':
      s.reset();
      if (p.error) message().warning(`批量摘要完成：${p.current} 章成功，${p.error}`);
      else message().success(`批量摘要完成：共 ${p.current} 章`);
      break;
    case 'cancelled':
      s.reset();
      message().warning(`已停止批量摘要（已完成 ${p.current} 章）`);
      break;
  }
}

export function onWorkspaceStream(e: StreamEvent): void {
  const s = useAiOutputStore.getState();
  if (e.kind === 'delta') s.appendWorkspace(e.text);
  else if (e.kind === 'revising') s.markWorkspaceRevising();
  else if (e.kind === 'done') {
    s.finishWorkspace(e.text);
    // The provider stopped at its output limit: the text is kept, and the writer is told it is incomplete.
    if (e.notice) message().warning(e.notice);
  }
  else if (e.kind === 'error') s.failWorkspace(e.text);
}

// Outline pieces of every run reach the window, also those of a run an AI client started over MCP: they can
// neither be told apart nor end the page's run. The page's own call ends generating and its answer becomes the
// outline, so "done" and "error" events change nothing here.
export function onOutlineStream(e: StreamEvent): void {
  if (e.kind === 'delta') useAiOutputStore.getState().appendOutline(e.text);
}
