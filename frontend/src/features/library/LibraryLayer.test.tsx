import { act } from 'react';
import { MemoryRouter } from '../../lib/router';
import { describe, expect, it, vi } from 'vitest';
import type { Project } from '../../api/types';
import { useProjectStore } from '../../store/project';
import type { Answers } from '../../test/fakeBackend';
import { pageTests } from '../../test/mount';
import { argsOf } from '../../test/recordFeedback';
import { projectRecord } from '../../test/records';
import { LibraryLayer, type LibraryLayerProps } from './LibraryLayer';

// The component library is large: load it once before the first test rather than inside one.
const page = pageTests({
  before: () => import('antd'),
  reset: () => useProjectStore.setState({ currentProject: null, currentProjectId: null }),
});

async function show(answers: Answers, props: Partial<LibraryLayerProps>) {
  const reload = vi.fn(async () => {});
  const all: LibraryLayerProps = {
    dialog: null,
    binOpen: false,
    menu: null,
    closeDialog: vi.fn(),
    closeBin: vi.fn(),
    closeMenu: vi.fn(),
    editWork: vi.fn(),
    openWork: vi.fn(),
    reload,
    changeShelf: vi.fn(),
    ...props,
  };
  const shown = await page.show(
    <MemoryRouter>
      <LibraryLayer {...all} />
    </MemoryRouter>,
    answers,
    {},
    0,
  );
  return { ...shown, props: all, reload };
}

const buttonNamed = (text: string) =>
  [...document.querySelectorAll('button, .ant-menu-item')].find((b) => b.textContent?.replace(/\s/g, '') === text) as HTMLElement;

async function click(text: string) {
  await act(async () => buttonNamed(text).click());
}

const waitFor = async (check: () => boolean) => {
  for (let i = 0; i < 100 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(check()).toBe(true);
};

describe('right-click menu', () => {
  it.each([
    ['the current work', 4, null],
    ['another work', 9, 9],
  ])('deleting %s', async (_name, currentId, after) => {
    const target = projectRecord(4, { title: '长夜' });
    useProjectStore.setState({ currentProject: projectRecord(currentId), currentProjectId: currentId });
    // Deleting the current work also forgets it as the last one opened.
    const { backend, seen, reload } = await show(
      { delete_project: () => null, delete_config: () => null },
      { menu: { project: target, x: 10, y: 10 } },
    );
    await click('删除');
    const [confirm] = argsOf<{ title: string; content: string; onOk: () => Promise<void> }>(seen, 'modal.confirm');
    expect(confirm.title).toBe('删除作品「长夜」？');
    expect(confirm.content).toBe('将移入回收站（软删除），其章节与设定一并隐藏。');
    // Nothing happens before the confirmation.
    expect(backend.argsOf('delete_project')).toEqual([]);
    await act(() => confirm.onOk());
    expect(backend.argsOf('delete_project')).toEqual([{ id: 4 }]);
    expect(useProjectStore.getState().currentProjectId).toBe(after);
    expect(argsOf(seen, 'message.success')).toEqual(['已删除']);
    expect(reload).toHaveBeenCalled();
  });

  it.each([
    ['打开写作', '/workspace'],
    ['设定集', '/story-bible'],
    ['导出', '/import-export'],
  ])('"%s" opens the work at %s', async (item, route) => {
    const target = projectRecord(4);
    const { props } = await show({}, { menu: { project: target, x: 10, y: 10 } });
    await click(item);
    expect(props.openWork).toHaveBeenCalledWith(target, route);
    expect(props.closeMenu).toHaveBeenCalled();
  });
});

describe('AI suggestion in the edit dialog', () => {
  const titleField = () => document.querySelector('input#title') as HTMLInputElement;

  it('blank answers change nothing and warn', async () => {
    const { backend, seen } = await show(
      { ai_suggest_blurb: () => ({ title: ' ', genre: '', summary: '\n' }) },
      { dialog: projectRecord(4, { title: '旧名' }) },
    );
    await click('AI完善');
    await waitFor(() => argsOf(seen, 'message.warning').length > 0);
    expect(argsOf(seen, 'message.warning')).toEqual(['AI 没有产出可填内容']);
    expect(titleField().value).toBe('旧名');
    expect(backend.argsOf('ai_suggest_blurb')).toEqual([{ request: { project_id: 4 } }]);
  });

  it('fills the form from the answer, trimmed, and saves nothing', async () => {
    const { backend, seen } = await show(
      { ai_suggest_blurb: () => ({ title: ' 新名 ', genre: '武侠', summary: '' }) },
      { dialog: projectRecord(4, { title: '旧名' }) },
    );
    await click('AI完善');
    await waitFor(() => titleField().value === '新名');
    expect(argsOf(seen, 'message.success')).toEqual(['AI 已填入题材 / 简介 / 书名建议，请审阅后保存']);
    expect(backend.calls.map((c) => c.cmd).filter((c) => c.startsWith('update'))).toEqual([]);
  });
});

describe('recycle bin', () => {
  const deleted: Project[] = [projectRecord(7, { title: '旧书', chapter_count: 2, word_count: 3000 })];

  it('lists the deleted works and restores one, putting it back on the shelf of the page', async () => {
    let bin = [...deleted];
    const back = projectRecord(7, { title: '旧书', chapter_count: 2, word_count: 3000 });
    const { backend, seen, props } = await show(
      { list_deleted_projects: () => bin, restore_project: () => ((bin = []), null), get_project: () => back },
      { binOpen: true },
    );
    await waitFor(() => !!document.querySelector('.bin-row'));
    expect(document.querySelector('.bin-meta')?.textContent).toBe('2 章 · 3000 字');
    await click('恢复');
    await waitFor(() => argsOf(seen, 'message.success').length > 0);
    expect(backend.argsOf('restore_project')).toEqual([{ id: 7 }]);
    expect(argsOf(seen, 'message.success')).toEqual(['已恢复「旧书」']);
    const changeShelf = props.changeShelf as ReturnType<typeof vi.fn>;
    await waitFor(() => changeShelf.mock.calls.length > 0);
    // The page's shelf gets the restored work back.
    expect(changeShelf.mock.calls[0][0]([projectRecord(3, { updated_at: '2000-01-01 00:00:00' })]).map((p: Project) => p.id)).toEqual([7, 3]);
    await waitFor(() => document.querySelector('.bin-empty')?.textContent === '回收站是空的');
    // The bin's row went away without asking for the list again.
    expect(backend.calls.filter((c) => c.cmd === 'list_deleted_projects')).toHaveLength(1);
  });
});
