import { act, useMemo } from 'react';
import { describe, expect, it } from 'vitest';
import type { Chapter } from '../../api/types';
import { useChapterStore, useProjectStore } from '../../store/project';
import { pageTests } from '../../test/mount';
import { chapterRecord, projectRecord } from '../../test/records';
import { useChapterList } from './useChapterList';
import { newSession } from './useEditorSession';

const t = pageTests({
  reset: () => {
    useChapterStore.getState().clear();
    useProjectStore.setState({ currentProject: null, currentProjectId: null });
  },
});

// The writing page's chapter list, shown as "title:words" rows.
function Rows() {
  const session = useMemo(newSession, []);
  useChapterList(session, 1);
  const chapters = useChapterStore((s) => s.chapters);
  return (
    <ul>
      {chapters.map((c) => (
        <li key={c.id}>{`${c.title}:${c.word_count}`}</li>
      ))}
    </ul>
  );
}

const rows = (el: HTMLElement) => [...el.querySelectorAll('li')].map((li) => li.textContent);

describe('the chapter list across visits of the writing page', () => {
  it('is kept while announcements and the work totals show it current, and read again when they do not', async () => {
    // The stored chapters, as the back end holds them.
    let stored: Chapter[] = [1, 2, 3].map((id) => chapterRecord({ id, content: '字'.repeat(id), word_count: id }));
    const answers = {
      list_chapters: () => stored.map(({ content: _c, ...head }) => head),
      get_chapter: (a: Record<string, unknown>) => stored.find((c) => c.id === a.id),
      get_project: () =>
        projectRecord(1, { chapter_count: stored.length, word_count: stored.reduce((n, c) => n + c.word_count, 0) }),
    };
    useProjectStore.setState({ currentProject: projectRecord(1), currentProjectId: 1 });
    const { el, backend } = await t.show(<Rows />, answers);
    expect(rows(el)).toEqual(['第1章:1', '第2章:2', '第3章:3']);
    const lists = () => backend.argsOf('list_chapters').length;
    expect(lists()).toBe(1);
    // Back and forth with nothing changed meanwhile: the list is shown as kept, not read again.
    const visit = async () => {
      await t.unmount();
      return t.render(<Rows />);
    };
    expect(rows(await visit())).toEqual(['第1章:1', '第2章:2', '第3章:3']);
    expect(lists()).toBe(1);

    // Away from the page, a client writes chapter 2's text: its row takes the announced figure.
    await t.unmount();
    stored = stored.map((c) => (c.id === 2 ? { ...c, content: '新'.repeat(9), word_count: 9 } : c));
    act(() => backend.emit('chapter://changed', { chapterId: 2, projectId: 1, digest: 'x', wordCount: 9 }));
    expect(rows(await t.render(<Rows />))).toEqual(['第1章:1', '第2章:9', '第3章:3']);
    expect(lists()).toBe(1);

    // A chapter made elsewhere: the work's totals no longer match, and the list is read again.
    await t.unmount();
    stored = [...stored, chapterRecord({ id: 4, title: '外来', content: '', word_count: 0 })];
    expect(rows(await t.render(<Rows />))).toEqual(['第1章:1', '第2章:9', '第3章:3', '外来:0']);
    expect(lists()).toBe(2);

    // A chapter renamed by a client (the announcement carries no title): read again too.
    await t.unmount();
    stored = stored.map((c) => (c.id === 3 ? { ...c, title: '改名' } : c));
    act(() => backend.emit('chapter://changed', { chapterId: 3, projectId: 1, digest: 'y', wordCount: 3 }));
    expect(rows(await t.render(<Rows />))).toEqual(['第1章:1', '第2章:9', '改名:3', '外来:0']);
    expect(lists()).toBe(3);
  });
});

describe('deleting the open chapter from the list', () => {
  // The list's delete, reached from outside the page as its menu reaches it.
  const Page = ({ hold }: { hold: (remove: ReturnType<typeof useChapterList>['remove'], session: ReturnType<typeof newSession>) => void }) => {
    const session = useMemo(newSession, []);
    const { remove } = useChapterList(session, 1);
    hold(remove, session);
    return null;
  };
  const stored = [1, 2].map((id) => chapterRecord({ id, content: '旧文', word_count: 2 }));
  const answersWith = (update: () => unknown) => ({
    list_chapters: () => stored.map(({ content: _c, ...head }) => head),
    get_chapter: (a: Record<string, unknown>) => stored.find((c) => c.id === a.id),
    get_project: () => projectRecord(1, { chapter_count: 2, word_count: 4 }),
    update_chapter: update,
    delete_chapter: () => null,
  });

  it.each([
    ['stores the edits typed just before, so the recycle bin holds them', true],
    ['is refused while those edits cannot be stored, and keeps them', false],
  ])('%s', async (_name, stores) => {
    useProjectStore.setState({ currentProject: projectRecord(1), currentProjectId: 1 });
    let remove!: ReturnType<typeof useChapterList>['remove'];
    let session!: ReturnType<typeof newSession>;
    const update = () => {
      if (!stores) throw new Error('磁盘已满');
      return { digest: 'd2', word_count: 4 };
    };
    const { backend } = await t.show(<Page hold={(r, s) => ((remove = r), (session = s))} />, answersWith(update));
    expect(session.chapterId).toBe(1);
    // Typed, and deleted at once: the save's pause has not run out.
    session.typed(() => '旧文新字');
    const head = useChapterStore.getState().chapters[0];
    let failed: unknown = null;
    await act(async () => {
      await remove(head).catch((e: unknown) => (failed = e));
    });
    const order = backend.calls.map((c) => c.cmd).filter((c) => c === 'update_chapter' || c === 'delete_chapter');
    if (stores) {
      expect(order).toEqual(['update_chapter', 'delete_chapter']);
      expect(backend.argsOf('update_chapter')[0].input).toMatchObject({ content: '旧文新字' });
      expect(failed).toBeNull();
    } else {
      expect(order).toEqual(['update_chapter']);
      expect(String(failed)).toContain('章节没有删除');
      expect(session.chapterId).toBe(1);
      expect(session.unsaved).toBe(true);
      expect(session.text).toBe('旧文新字');
    }
  });
});
