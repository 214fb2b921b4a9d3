// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BookGenProgress } from '../api/types';
import { useAiOutputStore } from '../store/ai';
import { useBookGenStore, useSummaryGenStore } from '../store/misc';
import { setFeedback } from './feedback';
import { onBookGen, onOutlineStream, onSummaryGen, onWorkspaceStream } from './globalEvents';

let seen: [string, string][] = [];
beforeEach(() => {
  seen = [];
  const rec = (kind: string) => (text: string) => {
    seen.push([kind, text]);
  };
  setFeedback({
    message: { success: rec('success'), warning: rec('warning'), error: rec('error') } as never,
    notification: {} as never,
    modal: {} as never,
  });
  useBookGenStore.getState().reset();
  useSummaryGenStore.getState().reset();
});
afterEach(() => setFeedback(null));

const ev = (phase: string, current: number, error = ''): BookGenProgress => ({
  phase,
  current,
  total: 5,
  title: '风起',
  error,
});

describe('whole-book progress', () => {
  it.each([
    [ev('writing', 2), { running: true, current: 2, total: 5, title: '风起', failed: 0 }, []],
    [ev('chapter_failed', 2, '超时'), { running: true, failed: 1 }, [['warning', '「风起」生成失败已跳过：超时']]],
    [ev('skipped', 2, '本章已被删除'), { running: true, skipped: 1, failed: 0 }, [['warning', '「风起」已跳过：本章已被删除']]],
    [
      ev('ended', 4, '1 章失败'),
      { running: false, current: 0 },
      [['warning', '全本生成完成：4 章成功，1 章失败（失败章可再次点「一键生成」自动续写）']],
    ],
    [ev('ended', 5, ''), { running: false }, [['success', '全本生成完成：共 5 章']]],
    [ev('cancelled', 3), { running: false }, [['warning', '已停止全本生成（已完成 3 章）']]],
    [ev('failed', 2, '余额不足'), { running: false }, [['error', '第 3 章「风起」生成失败：余额不足']]],
    [
      { ...ev('failed', 0, '没有待生成的章节（所有章节均已有正文）'), title: '' },
      { running: false },
      [['error', '全本生成失败：没有待生成的章节（所有章节均已有正文）']],
    ],
  ])('%o', (event, state, messages) => {
    onBookGen(event);
    expect(useBookGenStore.getState()).toMatchObject(state);
    expect(seen).toEqual(messages);
  });
});

describe('summary-batch progress', () => {
  it.each([
    [ev('chapter_failed', 2, 'x'), { running: true, failed: 1 }, []],
    [ev('skipped', 2, 'y'), { running: true, skipped: 1 }, []],
    [ev('ended', 4, '1 章失败'), { running: false }, [['warning', '批量摘要完成：4 章成功，1 章失败']]],
    [ev('ended', 5, ''), { running: false }, [['success', '批量摘要完成：共 5 章']]],
    [ev('cancelled', 3), { running: false }, [['warning', '已停止批量摘要（已完成 3 章）']]],
  ])('%o', (event, state, messages) => {
    onSummaryGen(event);
    expect(useSummaryGenStore.getState()).toMatchObject(state);
    expect(seen).toEqual(messages);
  });
});

describe('outline stream', () => {
  it("appends while generating; only the run's own answer ends it and becomes the outline", () => {
    const s = useAiOutputStore.getState();
    s.startOutline();
    onOutlineStream({ kind: 'delta', text: '第一章' });
    // A run started elsewhere (an AI client) ends or fails meanwhile: the page's run goes on.
    onOutlineStream({ kind: 'done', text: '' });
    onOutlineStream({ kind: 'error', text: '别处失败' });
    onOutlineStream({ kind: 'delta', text: '别处的' });
    expect(useAiOutputStore.getState().outline).toEqual({ generating: true, output: '第一章别处的' });
    s.finishOutline('第一章\n第二章');
    onOutlineStream({ kind: 'delta', text: '迟到' });
    expect(useAiOutputStore.getState().outline).toEqual({ generating: false, output: '第一章\n第二章' });
  });
});

describe('workspace stream', () => {
  it.each([
    [{ kind: 'done' as const, text: '写到一半', notice: '本章超出模型输出上限被截断' }, [['warning', '本章超出模型输出上限被截断']]],
    [{ kind: 'done' as const, text: '整章' }, []],
  ])('a done event tells the writer only when it carries a notice: %o', (event, messages) => {
    onWorkspaceStream(event);
    expect(useAiOutputStore.getState().workspace.output).toBe(event.text);
    expect(seen).toEqual(messages);
  });
});
