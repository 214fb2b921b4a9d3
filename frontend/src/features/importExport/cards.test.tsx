import { act, type ReactNode } from 'react';
import { createMemoryRouter, RouterProvider } from '../../lib/router';
import { describe, expect, it, vi } from 'vitest';
import type { BatchImportUnit } from '../../api/types';
import { useProjectStore } from '../../store/project';
import type { Answers } from '../../test/fakeBackend';
import { pageTests, settle, typeInto } from '../../test/mount';
import { argsOf } from '../../test/recordFeedback';
import { projectRecord } from '../../test/records';
import { BatchImportCard } from './BatchImportCard';
import { ExportCard } from './ExportCard';
import { NovelImportCard } from './ImportCards';

const page = pageTests({
  before: () => import('antd'),
  reset: () => useProjectStore.setState({ currentProject: null, currentProjectId: null }),
});
let el: HTMLElement;

async function show(answers: Answers, node: ReactNode) {
  const router = createMemoryRouter(
    [
      { path: '/import-export', element: node },
      { path: '*', element: <div /> },
    ],
    { initialEntries: ['/import-export'] },
  );
  // A chosen file is checked as text; the work opened after an import is remembered.
  const always: Answers = {
    inspect_novel_file: () => ({ chars: 3000, odd_chars: 0, mostly_text: true }),
    set_config: () => null,
  };
  const shown = await page.show(<RouterProvider router={router} />, { ...always, ...answers }, {}, 0);
  el = shown.el;
  return { ...shown, router };
}

const button = (text: string) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s/g, '') === text.replace(/\s/g, '')) as HTMLButtonElement;
const clickText = async (text: string) => {
  const target = button(text) ?? ([...el.querySelectorAll('label, span, div')].find((n) => n.textContent === text) as HTMLElement);
  await act(async () => target.click());
  await settle();
};

async function enter(input: HTMLInputElement) {
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true }));
  });
  await settle();
}
const inputWithPlaceholder = (p: string) => el.querySelector(`input[placeholder="${p}"]`) as HTMLInputElement;

describe('novel import', () => {
  it('a Windows path names the work; no chapter found leaves the import disabled', async () => {
    const { backend } = await show({ import_split_preview: () => [] }, <NovelImportCard />);
    backend.answerDialogs('C:\\小说\\长夜.TXT');
    await clickText('点击选择 .txt / .md 文件');
    expect(backend.argsOf('import_split_preview')).toEqual([{ path: 'C:\\小说\\长夜.TXT', rule: 'chapter' }]);
    expect(el.textContent).toContain('✓ 长夜.TXT · 识别到 0 章 · 0.0 万字');
    expect(inputWithPlaceholder('作品名').value).toBe('长夜');
    expect(button('导入为新作品').disabled).toBe(true);
  });

  it('a cancelled dialog does nothing', async () => {
    const { backend } = await show({}, <NovelImportCard />);
    await clickText('点击选择 .txt / .md 文件');
    expect(backend.calls).toEqual([]);
    expect(el.textContent).not.toContain('章节切分');
  });

  it('other rules preview at once; the custom rule waits for Enter and sends its pattern', async () => {
    const chapters = Array.from({ length: 10 }, (_, i) => ({ title: `第${i + 1}章`, word_count: 1234 }));
    const { backend } = await show({ import_split_preview: () => chapters }, <NovelImportCard />);
    backend.answerDialogs('/n/书.txt');
    await clickText('点击选择 .txt / .md 文件');
    expect(el.querySelectorAll('.split-list li')).toHaveLength(8);
    expect(el.textContent).toContain('1,234 字');
    expect(el.textContent).toContain('… 还有 2 章');
    await clickText('按空行');
    await clickText('自定义正则');
    expect(backend.argsOf('import_split_preview').map((a) => a.rule)).toEqual(['chapter', 'blank']);
    const pattern = inputWithPlaceholder('自定义标题正则，回车预览');
    await typeInto(pattern, '^卷');
    await enter(pattern);
    expect(backend.argsOf('import_split_preview')[2]).toEqual({ path: '/n/书.txt', rule: 'regex', custom: '^卷' });
  });

  it('imports under the trimmed title without a genre, then opens the new work', async () => {
    const { backend, seen, router } = await show(
      {
        import_split_preview: () => [{ title: '一', word_count: 3 }],
        import_novel: () => 12,
        get_project: (a) => projectRecord(a.id as number),
      },
      <NovelImportCard />,
    );
    backend.answerDialogs('/n/书.txt');
    await clickText('点击选择 .txt / .md 文件');
    await typeInto(inputWithPlaceholder('作品名'), '  长夜  ');
    await clickText('导入为新作品');
    expect(backend.argsOf('import_novel')).toEqual([{ title: '长夜', path: '/n/书.txt', rule: 'chapter' }]);
    expect(argsOf(seen, 'message.success')).toEqual(['导入成功']);
    expect(useProjectStore.getState().currentProjectId).toBe(12);
    expect(router.state.location.pathname).toBe('/workspace');
  });

  it('a blank title is refused before anything is sent', async () => {
    const { backend, seen } = await show({ import_split_preview: () => [{ title: '一', word_count: 3 }] }, <NovelImportCard />);
    backend.answerDialogs('/n/书.txt');
    await clickText('点击选择 .txt / .md 文件');
    await typeInto(inputWithPlaceholder('作品名'), '   ');
    await clickText('导入为新作品');
    expect(argsOf(seen, 'message.warning')).toEqual(['请填写作品名']);
    expect(backend.argsOf('import_novel')).toEqual([]);
  });

  it('a failing AI step keeps the import and says so', async () => {
    const { backend, seen, router } = await show(
      {
        import_split_preview: () => [{ title: '一', word_count: 3 }],
        import_novel: () => 12,
        list_chapters: () => [{ content: '正文' }],
        ai_extract_settings: () => Promise.reject({ code: 'PROVIDER_NOT_CONFIGURED', message: '尚未配置聊天供应商', kind: 'chat' }),
        get_project: (a) => projectRecord(a.id as number),
      },
      <NovelImportCard />,
    );
    backend.answerDialogs('/n/书.txt');
    await clickText('点击选择 .txt / .md 文件');
    await clickText('导入后用 AI 提取角色 / 世界观建档');
    await clickText('导入并 AI 建档');
    expect(argsOf(seen, 'message.warning')).toEqual(['导入成功，但 AI 提取设定失败：尚未配置聊天供应商']);
    expect(router.state.location.pathname).toBe('/workspace');
  });
});

describe('export card', () => {
  it('exporting as zip sends no options, even those ticked under another format', async () => {
    const works = [projectRecord(3, { title: '长夜' })];
    const { backend, seen } = await show({ export_novel: () => null }, <ExportCard works={works} selected={3} select={() => {}} />);
    await clickText('每章末附字数统计');
    backend.answerDialogs('/out/长夜.txt');
    await clickText('导出');
    await clickText('工程包 .zip');
    backend.answerDialogs('/out/长夜.zip');
    await clickText('导出');
    expect(backend.argsOf('export_novel')).toEqual([
      {
        projectId: 3,
        format: 'txt',
        dest: '/out/长夜.txt',
        options: { normalize_titles: false, append_word_count: true, strip_ai_marks: false },
      },
      { projectId: 3, format: 'zip', dest: '/out/长夜.zip' },
    ]);
    const saves = backend.services.filter((s) => s.op === 'save').map((s) => s.args);
    expect(saves[0]).toEqual({ defaultPath: '长夜.txt', filters: [{ name: '纯文本 .txt', extensions: ['txt'] }] });
    expect(argsOf(seen, 'message.success')).toEqual(['导出完成', '导出完成']);
  });

  it('without a work both exports are disabled', async () => {
    await show({}, <ExportCard works={[]} selected={null} select={() => {}} />);
    expect(button('导出').disabled).toBe(true);
    expect(button('导出完整工程包 .zip').disabled).toBe(true);
  });

  it('a cancelled save dialog exports nothing', async () => {
    const { backend } = await show({}, <ExportCard works={[projectRecord(3)]} selected={3} select={() => {}} />);
    await clickText('导出完整工程包 .zip');
    expect(backend.calls).toEqual([]);
  });
});

const unit = (source: string, chapters: number, over: Partial<BatchImportUnit> = {}): BatchImportUnit => ({
  source,
  suggested_title: source.replace(/^.*\//, '').replace(/\.md$/, ''),
  meta: null,
  chapters: Array.from({ length: chapters }, (_, i) => ({ title: `第${i + 1}章`, word_count: 10 })),
  has_front_matter: false,
  warning: '',
  ...over,
});

describe('batch import card', () => {
  it('switching to the custom rule waits for Enter; switching away previews without the pattern', async () => {
    const { backend } = await show({ batch_import_preview: () => [unit('/b/a.md', 1)] }, <BatchImportCard onImported={() => {}} />);
    backend.answerDialogs(['/b/a.md']);
    await clickText('选择 md 文件（可多选）');
    expect(backend.argsOf('batch_import_preview')).toEqual([{ paths: ['/b/a.md'], mode: 'file', rule: 'markdown' }]);
    const select = el.querySelector('.batch-controls .ant-select') as HTMLElement;
    const choose = async (label: string) => {
      await act(async () => select.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
      await settle();
      const option = [...document.querySelectorAll('.ant-select-item-option')].find((o) => o.textContent === label) as HTMLElement;
      await act(async () => option.click());
      await settle();
    };
    await choose('自定义正则');
    expect(backend.argsOf('batch_import_preview')).toHaveLength(1);
    const pattern = inputWithPlaceholder('自定义标题正则，回车预览');
    await typeInto(pattern, '^卷');
    await enter(pattern);
    await choose('按空行');
    expect(backend.argsOf('batch_import_preview').slice(1)).toEqual([
      { paths: ['/b/a.md'], mode: 'file', rule: 'regex', custom: '^卷' },
      { paths: ['/b/a.md'], mode: 'file', rule: 'blank' },
    ]);
  });

  it('units without chapters stay listed but are not counted nor sent', async () => {
    const onImported = vi.fn();
    const { backend, seen } = await show(
      {
        batch_import_preview: () => [unit('/b/a.md', 2), unit('/b/empty.md', 0, { warning: '没有切出章节' }), unit('/b/c.md', 1)],
        batch_import: () => ({ created: [], failed: [] }),
      },
      <BatchImportCard onImported={onImported} />,
    );
    backend.answerDialogs(['/b/a.md', '/b/empty.md', '/b/c.md']);
    await clickText('选择 md 文件（可多选）');
    expect(el.querySelectorAll('.batch-table tbody tr.ant-table-row')).toHaveLength(3);
    expect(el.textContent).toContain('没有切出章节');
    await clickText('导入 2 部作品');
    const [{ req }] = backend.argsOf('batch_import') as { req: { items: { source: string }[] } }[];
    expect(req.items.map((i) => i.source)).toEqual(['/b/a.md', '/b/c.md']);
    expect(argsOf(seen, 'message.success')).toEqual(['成功导入 0 部']);
    expect(onImported).toHaveBeenCalled();
  });

  it('the AI fill skips works that brought seeds and works without text', async () => {
    const { backend, seen } = await show(
      {
        batch_import_preview: () => [unit('/b/a.md', 1), unit('/b/b.md', 1), unit('/b/c.md', 1)],
        batch_import: () => ({
          created: [
            { source: '/b/a.md', project_id: 1, title: 'a', chapters: 1, characters: 1, worldbuilding: 0, timeline: 0 },
            { source: '/b/b.md', project_id: 2, title: 'b', chapters: 1, characters: 0, worldbuilding: 0, timeline: 0 },
            { source: '/b/c.md', project_id: 3, title: 'c', chapters: 1, characters: 0, worldbuilding: 0, timeline: 0 },
          ],
          failed: [{ source: '/b/d.md', title: '', error: '读取失败' }],
        }),
        list_chapters: (a) => [{ content: a.projectId === 2 ? '正文' : '  ' }],
        ai_extract_settings: () => ({ characters: [], worldbuilding: [], timeline: [] }),
        create_bible_from_draft: () => ({ characters: 0, worldbuilding: 0, timeline: 0 }),
      },
      <BatchImportCard onImported={() => {}} />,
    );
    backend.answerDialogs(['/b/a.md', '/b/b.md', '/b/c.md']);
    await clickText('选择 md 文件（可多选）');
    await clickText('未带设定的作品，导入后用 AI 补角色 / 世界观');
    await clickText('导入 3 部作品');
    expect(backend.argsOf('list_chapters')).toEqual([{ projectId: 2 }, { projectId: 3 }]);
    expect(backend.argsOf('ai_extract_settings')).toEqual([{ request: { project_id: 2, text: '正文' } }]);
    expect(argsOf(seen, 'message.warning')).toEqual(['导入完成：成功 3 · 失败 1 · AI 补设定 2 部']);
    expect(el.querySelector('.batch-result')?.textContent).toContain('成功 3 部 · 失败 1 部');
    expect(el.querySelector('.batch-failed')?.textContent).toBe('失败/b/d.md：读取失败');
  });

  it('an empty preview warns by mode', async () => {
    const { backend, seen } = await show({ batch_import_preview: () => [] }, <BatchImportCard onImported={() => {}} />);
    backend.answerDialogs(['/b']);
    await clickText('选择 md 文件（可多选）');
    expect(argsOf(seen, 'message.warning')).toEqual(['未发现可导入文件']);
  });
});
