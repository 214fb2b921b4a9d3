import { act } from 'react';
import { MemoryRouter, useLocation } from '../lib/router';
import { describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import type { Project } from '../api/types';
import { loadKit } from '../lib/kit';
import { useProjectStore } from '../store/project';
import { pageTests, typeInto } from '../test/mount';
import { argsOf, recordFeedback } from '../test/recordFeedback';
import { filterWorks, WorkSwitcher, workLine } from './WorkSwitcher';

const page = pageTests({
  before: () => loadKit(),
  reset: () => useProjectStore.setState({ currentProject: null, currentProjectId: null }),
});

const work = (id: number, title: string, genre = '玄幻', word_count = 0) =>
  ({ id, title, genre, word_count }) as Project;
const works = [work(1, 'Dragon 传说', '玄幻', 12_000), work(2, '都市夜行', '', 800), work(3, '星海 DRAGON', '科幻', 10_000)];

describe('work list', () => {
  it.each([
    ['a blank query keeps every work', '  ', [1, 2, 3]],
    ['a lower-case query finds upper-case titles', 'dragon', [1, 3]],
    ['an upper-case query finds lower-case letters', 'DRAGON 传', [1]],
    ['nothing matches', '仙侠', []],
  ])('%s', (_name, query, ids) => {
    expect(filterWorks(works, query).map((w) => w.id)).toEqual(ids);
  });

  it.each([
    [works[0], '玄幻 · 1.2 万字'],
    [works[1], '未分类 · 800 字'],
    [work(4, 'x', '  ', 9_999), '未分类 · 9999 字'],
  ])('line of %#', (w, line) => {
    expect(workLine(w)).toBe(line);
  });
});

let where = '';

function Where() {
  const loc = useLocation();
  where = `${loc.pathname} ${JSON.stringify(loc.state)}`;
  return null;
}

async function mount(list: Project[] | Error, beforeSwitch?: () => Promise<void>) {
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd) => {
      if (cmd === 'list_projects') {
        if (list instanceof Error) throw list;
        return list;
      }
      return null;
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  await page.render(
    <MemoryRouter initialEntries={['/workspace']}>
      <Where />
      <WorkSwitcher beforeSwitch={beforeSwitch}>
        <button id="trigger">切换作品</button>
      </WorkSwitcher>
    </MemoryRouter>,
    0,
  );
  await act(async () => document.getElementById('trigger')!.click());
}

const titles = () => [...document.querySelectorAll('.work-switcher-title')].map((e) => e.textContent);
const item = (title: string) =>
  [...document.querySelectorAll('.work-switcher-item')].find((e) => e.querySelector('.work-switcher-title')?.textContent === title) as HTMLElement;
const empty = () => document.querySelector('.work-switcher-empty')?.textContent;
async function type(text: string) {
  await typeInto(document.querySelector('.work-switcher input') as HTMLInputElement, text);
}

describe('the work switcher', () => {
  it('lists the works, marks the current one and searches case-insensitively', async () => {
    useProjectStore.setState({ currentProject: works[1], currentProjectId: 2 });
    await mount(works);
    expect(titles()).toEqual(['Dragon 传说', '都市夜行', '星海 DRAGON']);
    expect(item('都市夜行').getAttribute('aria-selected')).toBe('true');
    await type('dragon');
    expect(titles()).toEqual(['Dragon 传说', '星海 DRAGON']);
    await type('仙侠');
    expect(empty()).toBe('没有匹配的作品');
  });

  it('says so when there is no work; a failed list shows its message', async () => {
    await mount([]);
    expect(empty()).toBe('还没有作品');
    await page.unmount();
    const fb = recordFeedback();
    await mount(new Error('数据库错误: busy'));
    expect(argsOf(fb, 'message.error')).toEqual(['数据库错误: busy']);
  });

  it('picking another work waits for the page before it changes the work', async () => {
    const order: string[] = [];
    let release = () => {};
    const before = () =>
      new Promise<void>((resolve) => {
        order.push('before');
        release = () => {
          order.push('saved');
          resolve();
        };
      });
    await mount(works, before);
    await act(async () => item('星海 DRAGON').click());
    expect(useProjectStore.getState().currentProjectId).toBe(null);
    await act(async () => release());
    expect(order).toEqual(['before', 'saved']);
    expect(useProjectStore.getState().currentProjectId).toBe(3);
  });

  it('a page that cannot let go keeps the current work', async () => {
    useProjectStore.setState({ currentProject: works[0], currentProjectId: 1 });
    await mount(works, async () => {
      throw new Error('保存失败');
    });
    await act(async () => item('都市夜行').click());
    expect(useProjectStore.getState().currentProjectId).toBe(1);
  });

  it.each([
    ['新建作品', '/library {"create":true}'],
    ['管理全部作品', '/library null'],
  ])('"%s" goes to the library', async (text, target) => {
    await mount(works);
    const link = [...document.querySelectorAll('.work-switcher-actions button')].find((b) => b.textContent?.replace(/\s/g, '') === text) as HTMLElement;
    await act(async () => link.click());
    expect(where).toBe(target);
  });
});
