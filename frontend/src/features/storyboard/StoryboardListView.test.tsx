import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { createMemoryRouter, RouterProvider } from '../../lib/router';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { MediaTask, StoryboardShot } from '../../api/types';
import { setTransport } from '../../api/transport';
import { setFeedback } from '../../lib/feedback';
import { useBusyStore } from '../../store/misc';
import { useProjectStore } from '../../store/project';
import { fakeBackend, type Answers, type FakeBackend } from '../../test/fakeBackend';
import { argsOf, recordFeedback, type FeedbackCall } from '../../test/recordFeedback';
import { mediaTaskRecord, projectRecord, shotRecord } from '../../test/records';
import { StoryboardListView } from './StoryboardListView';
import { SHOT_CHANGED_ELSEWHERE } from './useShotSaves';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// A hang guard only: the component library's selects and dialogs are slow to draw in the test page on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const taskRecord = mediaTaskRecord;

let root: Root | null = null;
let el: HTMLElement;
let backend: FakeBackend;
let seen: FeedbackCall[];

beforeAll(async () => {
  await import('antd');
  // The list draws the cards that fit its height.
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 900 });
}, 30000);

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  setTransport(null);
  setFeedback(null);
  useBusyStore.setState({ active: {} });
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

// The chapter's task listing answers what the per-shot listing of the test answers, shot by shot and kind by kind.
const chapterRowsOf = (shots: () => StoryboardShot[], perShot: Answers[string] = () => []) => () =>
  shots().flatMap((s) =>
    ['image', 'video', 'tts'].flatMap((kind) => (perShot({ shotId: s.id, kind }) as MediaTask[]).map((t) => ({ ...t, shot_id: s.id, kind }))),
  );

async function show(shots: StoryboardShot[], answers: Answers = {}) {
  let list = shots;
  backend = fakeBackend({
    list_storyboard_shots: () => list,
    reconcile_chapter_images: () => 0,
    list_characters: () => [],
    get_config: () => '',
    list_tts_voices: () => [],
    list_providers: () => [],
    list_media_tasks_for_shot: () => [],
    list_chapter_media_tasks: chapterRowsOf(() => list, answers.list_media_tasks_for_shot),
    list_film_tasks: () => [],
    project_has_images: () => false,
    ...answers,
  }, { 'path.appDataDir': () => '/data', 'path.join': (a) => (a.parts as string[]).join('/') });
  seen = recordFeedback();
  useProjectStore.setState({ currentProject: projectRecord(1), currentProjectId: 1 });
  const router = createMemoryRouter(
    [{ path: '/workspace', element: <StoryboardListView projectId={1} chapterId={10} artStyle="" /> }],
    { initialEntries: ['/workspace'] },
  );
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root!.render(<RouterProvider router={router} />));
  await settle();
  return { setList: (l: StoryboardShot[]) => (list = l) };
}

const cards = () => [...el.querySelectorAll<HTMLElement>('.shot-card')];
const button = (text: string, scope: ParentNode = document) =>
  [...scope.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.replace(/\s/g, '') === text.replace(/\s/g, ''));
const click = (b: Element | undefined) => act(async () => (b as HTMLElement).click());

// Picks an option of a select of the component library.
async function choose(select: Element, option: string) {
  await act(async () => {
    select.querySelector('.ant-select-selector, .ant-select-content')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    select.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  });
  await settle();
  const item = [...document.querySelectorAll<HTMLElement>('.ant-select-item-option')].find((o) => o.textContent === option);
  if (!item) throw new Error(`no option ${option}`);
  await act(async () => item.click());
  await settle();
}

// Types into a field the way a user does, then leaves it.
async function typeAndLeave(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    field.focus();
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => field.blur());
  await settle();
}

const confirmOf = (title: string) =>
  argsOf<{ title: string; content: unknown; okText: string; onOk: () => void; onCancel: () => void }>(seen, 'modal.confirm').find(
    (c) => c.title === title,
  );

describe('shot cards', () => {
  it('a choice is stored at once, alone; a typed text is stored when left; a failed save keeps it', async () => {
    let fail = false;
    await show([shotRecord(1), shotRecord(2)], {
      update_storyboard_shot: () => (fail ? Promise.reject({ code: 'DB', message: '数据库错误: busy' }) : null),
    });
    expect(el.querySelector('.storyboard-count')!.textContent).toBe('共 2 镜');
    expect(cards()).toHaveLength(2);

    await choose(cards()[0].querySelector('[aria-label="景别"]')!.closest('.ant-select')!, '特写');
    const [first] = backend.argsOf('update_storyboard_shot');
    const { project_id, chapter_id, shot_type, scene: storedScene } = shotRecord(1);
    // Each save carries what the page believed the fields it sends held: the shot as shown before the change.
    expect(first).toEqual({
      id: 1,
      input: { project_id, chapter_id, shot_type: '特写' },
      base: { project_id, chapter_id, shot_type },
    });

    const scene = cards()[0].querySelector<HTMLInputElement>('input[aria-label="场景"]')!;
    await typeAndLeave(scene, '雨夜街头');
    expect(backend.argsOf('update_storyboard_shot')[1]).toEqual({
      id: 1,
      input: { project_id, chapter_id, scene: '雨夜街头' },
      base: { project_id, chapter_id, scene: storedScene },
    });

    // Leaving a field without a change stores nothing.
    await typeAndLeave(cards()[1].querySelector<HTMLInputElement>('input[aria-label="场景"]')!, '场景2');
    expect(backend.argsOf('update_storyboard_shot')).toHaveLength(2);

    fail = true;
    await typeAndLeave(scene, '雨夜天桥');
    expect(argsOf(seen, 'message.error')).toEqual(['数据库错误: busy']);
    // After a stored save, the value the page stored is what it believes the field holds.
    expect(backend.argsOf('update_storyboard_shot')[2].base).toEqual({ project_id, chapter_id, scene: '雨夜街头' });
    expect(argsOf(seen, 'message.warning')).toEqual([]);
    expect(cards()[0].querySelector<HTMLInputElement>('input[aria-label="场景"]')!.value).toBe('雨夜天桥');
  });

  it("a card's cast shows its names until clicked, then takes a typed name and stores it at once; no cast, no speaker", async () => {
    await show([shotRecord(1), shotRecord(2, { characters: [], speaker: '' })], { update_storyboard_shot: () => null });
    const cast = (card: Element) => card.querySelector('[aria-label="出场角色"]')!.closest('.ant-select')!;
    expect(cast(cards()[0]).textContent).toBe('林远');
    expect(cast(cards()[1]).textContent).toBe('出场角色');
    expect(cards()[1].querySelector('[aria-label="说话人"]')!.closest('.ant-select')!.classList.contains('ant-select-disabled')).toBe(true);

    await act(async () => cast(cards()[0]).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })));
    await settle();
    const input = cast(cards()[0]).querySelector<HTMLInputElement>('input')!;
    expect(document.activeElement).toBe(input);
    // Clicked, it is shown opened, and stays so.
    await settle();
    expect(document.querySelector('.ant-select-dropdown:not(.ant-select-dropdown-hidden)')).not.toBeNull();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '老人');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true })));
    await settle();
    const { project_id, chapter_id } = shotRecord(1);
    expect(backend.argsOf('update_storyboard_shot')).toEqual([
      { id: 1, input: { project_id, chapter_id, characters: ['林远', '老人'] }, base: { project_id, chapter_id, characters: ['林远'] } },
    ]);
  });

  it('a save that replaced what another writer had put in a field says so', async () => {
    await show([shotRecord(1)], { update_storyboard_shot: () => ['scene'] });
    await typeAndLeave(cards()[0].querySelector<HTMLInputElement>('input[aria-label="场景"]')!, '码头');
    expect(argsOf(seen, 'message.warning')).toEqual([SHOT_CHANGED_ELSEWHERE]);
    expect(argsOf(seen, 'message.success')).toEqual([]);
  });

  it('moving a shot stores the whole order; a refused order reads the list again', async () => {
    let refuse = false;
    await show([shotRecord(1), shotRecord(2), shotRecord(3)], {
      reorder_storyboard_shots: () => (refuse ? Promise.reject({ code: 'X', message: '排序失败' }) : null),
    });
    await click(cards()[0].querySelector('[aria-label="下移"]')!);
    expect(backend.argsOf('reorder_storyboard_shots')).toEqual([{ chapterId: 10, ids: [2, 1, 3] }]);
    expect(cards().map((c) => c.dataset.shotId)).toEqual(['2', '1', '3']);
    expect(cards()[0].querySelector<HTMLButtonElement>('[aria-label="上移"]')!.disabled).toBe(true);
    expect(cards()[2].querySelector<HTMLButtonElement>('[aria-label="下移"]')!.disabled).toBe(true);
    refuse = true;
    const reads = backend.argsOf('list_storyboard_shots').length;
    await click(cards()[1].querySelector('[aria-label="下移"]')!);
    await settle();
    expect(argsOf(seen, 'message.error')).toEqual(['排序失败']);
    expect(backend.argsOf('list_storyboard_shots').length).toBe(reads + 1);
    expect(cards().map((c) => c.dataset.shotId)).toEqual(['1', '2', '3']);
  });

  it("a card's question and pop-over come with their buttons' first click; deleting asks, then drops the card", async () => {
    await show([shotRecord(1, { status: 'done', image_path: 'a.png' }), shotRecord(2)], {
      delete_storyboard_shot: () => null,
      read_storyboard_image: () => 'data:image/png;base64,AAAA',
    });
    expect(document.querySelector('.ant-popover, .ant-popconfirm, .ant-tooltip')).toBeNull();

    await click(cards()[0].querySelector('[aria-label="手动生成视频（无需 API Key）"]')!);
    await settle();
    expect(document.querySelector('.ant-popover')!.textContent).toContain('手动生成视频（无需 API Key）');

    await click(cards()[1].querySelector('[aria-label="删除"]')!);
    await settle();
    const question = document.querySelector<HTMLElement>('.ant-popconfirm')!;
    expect(question.textContent).toContain('删除这个分镜？');
    await click(button('删除', question));
    await settle();
    expect(backend.argsOf('delete_storyboard_shot')).toEqual([{ id: 2 }]);
    expect(cards().map((c) => c.dataset.shotId)).toEqual(['1']);
  });

  it('an opened chapter checks its picture files; missing ones are reported and the list read again', async () => {
    await show([shotRecord(1)], { reconcile_chapter_images: () => 2 });
    expect(argsOf(seen, 'message.warning')).toEqual(['检测到 2 个分镜的出图文件缺失或损坏，已标为待重出']);
    expect(backend.argsOf('list_storyboard_shots')).toHaveLength(2);
  });

  it('without shots the list says how to make them', async () => {
    await show([]);
    expect(el.textContent).toContain('本章还没有分镜，点「AI 生成分镜」从正文拆解');
    expect(el.querySelector('.storyboard-count')!.textContent).toBe('共 0 镜');
  });
});

describe('storyboard generation', () => {
  it('replacing existing shots asks first, then the drafts are saved and the list read again', async () => {
    const { setList } = await show([shotRecord(1), shotRecord(2)], {
      ai_generate_storyboard: () => [{ scene: 'a' }, { scene: 'b' }, { scene: 'c' }],
      save_storyboard_from_draft: () => [shotRecord(5), shotRecord(6), shotRecord(7)],
    });
    await click(button('AI 生成分镜'));
    const ask = confirmOf('重新生成分镜')!;
    expect(ask).toMatchObject({ content: '将替换本章已有的 2 个分镜，确定继续？', okText: '替换生成', cancelText: '取消' });
    setList([shotRecord(5), shotRecord(6), shotRecord(7)]);
    await act(async () => ask.onOk());
    await settle();
    await settle();
    expect(backend.argsOf('ai_generate_storyboard')).toEqual([{ request: { project_id: 1, chapter_id: 10 } }]);
    expect(argsOf(seen, 'message.success')).toContain('已生成 3 个分镜');
    expect(el.querySelector('.storyboard-count')!.textContent).toBe('共 3 镜');
  });
});

describe('shot pictures', () => {
  it('the dialog shows the composed prompt; the picture is drawn with the prompt as edited there', async () => {
    await show([shotRecord(1)], {
      preview_shot_image: () => ({ prompt: '国漫风，雨夜', negative_prompt: '模糊', ref_images: [] }),
      generate_shot_image: () => shotRecord(1, { status: 'done', image_path: 'storyboard_images/1.png' }),
      read_storyboard_image: () => 'data:image/png;base64,AAAA',
    });
    await click(button('出图', cards()[0]));
    await settle();
    const dialog = document.querySelector('.ant-modal')!;
    expect(dialog.textContent).toContain('出图 · 确认提交参数');
    expect(dialog.textContent).toContain('负向词（只读）：模糊');
    expect(dialog.textContent).toContain('参考图（角色/场景一致性，本次自动带上）：无（纯文生图）');
    const prompt = dialog.querySelector<HTMLTextAreaElement>('textarea[aria-label="出图提示词"]')!;
    expect(prompt.value).toBe('国漫风，雨夜');
    await typeAndLeave(prompt, '  国漫风，雨夜，回头  ');
    await click(button('开始出图'));
    await settle();
    expect(backend.argsOf('generate_shot_image')).toEqual([{ shotId: 1, promptOverride: '国漫风，雨夜，回头', modelOverride: null }]);
    expect(argsOf(seen, 'message.success')).toContain('出图完成');
    expect(button('重新出图', cards()[0])).toBeTruthy();
  });

  it.each([
    ['a stop', { code: 'CANCELLED', message: '已取消' }, 'message.info', '已取消出图'],
    ['a failure', { code: 'PROVIDER_TIMEOUT', message: '请求超时' }, 'message.error', '请求超时'],
  ])('%s of a picture is told and the list read again', async (_n, error, kind, text) => {
    await show([shotRecord(1)], {
      preview_shot_image: () => ({ prompt: 'p', negative_prompt: '', ref_images: [] }),
      generate_shot_image: () => Promise.reject(error),
    });
    await click(button('出图', cards()[0]));
    await settle();
    const reads = backend.argsOf('list_storyboard_shots').length;
    await click(button('开始出图'));
    await settle();
    expect(argsOf(seen, kind)).toContain(text);
    expect(backend.argsOf('list_storyboard_shots').length).toBe(reads + 1);
    expect(useBusyStore.getState().active).toEqual({});
  });

  it('a shot without a prompt only warns', async () => {
    await show([shotRecord(1, { image_prompt: '  ' })]);
    await click(button('出图', cards()[0]));
    expect(argsOf(seen, 'message.warning')).toEqual(['该分镜还没有出图提示词']);
    expect(backend.argsOf('preview_shot_image')).toEqual([]);
  });
});

describe('chapter batches', () => {
  it('pictures: counts while running, the failed ones named at the end, the listener gone when the call returns', async () => {
    let finish!: (v: StoryboardShot[]) => void;
    await show([shotRecord(1), shotRecord(2), shotRecord(3)], {
      generate_chapter_images: () => new Promise<StoryboardShot[]>((r) => (finish = r)),
      // The drawn shot shows its picture.
      read_storyboard_image: () => 'data:image/png;base64,AAAA',
    });
    await click(button('全章出图'));
    const ask = confirmOf('全章出图')!;
    expect(ask).toMatchObject({ content: '将为 3 个分镜调用生图 API 出图（按张计费），确定继续？', okText: '开始出图' });
    await act(async () => ask.onOk());
    await settle();
    expect(useBusyStore.getState().active).toEqual({ 'img:10': true });
    expect(button('出图中 0/3')).toBeTruthy();
    await act(async () => backend.emit('storyboard://image-progress', { shotId: 1, index: 1, total: 3, phase: 'done', ok: true, error: '' }));
    expect(button('出图中 1/3')!.disabled).toBe(true);
    expect(button('停止')).toBeTruthy();
    await act(async () =>
      finish([
        shotRecord(1, { status: 'done', image_path: 'a.png' }),
        shotRecord(2, { status: 'failed' }),
        shotRecord(3, { status: 'failed' }),
      ]),
    );
    await settle();
    expect(argsOf(seen, 'message.warning')).toEqual(['全章出图完成，2 镜失败可单独重试']);
    expect(useBusyStore.getState().active).toEqual({});
    expect(button('全章出图')).toBeTruthy();
    // A late event of the finished batch changes nothing.
    await act(async () => backend.emit('storyboard://image-progress', { shotId: 2, index: 2, total: 3, phase: 'done', ok: true, error: '' }));
    expect(button('全章出图')).toBeTruthy();
    expect(el.textContent).toContain('出图失败，可重试');
  });

  it('a view built while a batch runs elsewhere shows it in the background and offers the stop', async () => {
    useBusyStore.setState({ active: { 'img:10': true, 'vid:10': true, 'aud:10': true } });
    await show([shotRecord(1)], {
      cancel_chapter_images: () => null,
      cancel_chapter_videos: () => null,
      cancel_chapter_audios: () => null,
    });
    expect(button('后台出图中…')!.disabled).toBe(true);
    expect(button('后台生成视频中…')!.disabled).toBe(true);
    expect(button('后台配音中…')!.disabled).toBe(true);
    const stops = [...el.querySelectorAll('.storyboard-toolbar button')].filter((b) => b.textContent?.replace(/\s/g, '') === '停止');
    expect(stops).toHaveLength(3);
    for (const stop of stops) await click(stop);
    expect(backend.calls.filter((c) => c.cmd.startsWith('cancel_')).map((c) => [c.cmd, c.args])).toEqual([
      ['cancel_chapter_images', { chapterId: 10 }],
      ['cancel_chapter_videos', { chapterId: 10 }],
      ['cancel_chapter_audios', { chapterId: 10 }],
    ]);
  });

  it.each([
    ['全章出图', [shotRecord(1, { image_prompt: ' ' })], '本章没有可出图的分镜（需先有出图提示词）'],
    ['全章生成视频', [shotRecord(1)], '本章没有已出图的分镜（图生视频需先出图作首帧）'],
    ['全章配音', [shotRecord(1)], '本章没有可配音的分镜（需先有对白/旁白）'],
  ])('%s with no shot to take only warns', async (name, shots, warning) => {
    await show(shots);
    await click(button(name));
    expect(argsOf(seen, 'message.warning')).toEqual([warning]);
    expect(argsOf(seen, 'modal.confirm')).toEqual([]);
  });

  it('voice-overs count each shot done once and send the voice model; clip import reports the count', async () => {
    let finish!: () => void;
    await show([shotRecord(1, { dialogue: '走吧' }), shotRecord(2, { narration: '夜深了' })], {
      generate_chapter_audios: () => new Promise<null>((r) => (finish = () => r(null))),
      import_chapter_videos: (a) => (a.srcPaths as string[]).length,
    });
    await click(button('全章配音'));
    await act(async () => confirmOf('全章配音')!.onOk());
    await settle();
    const progress = (shotId: number, phase: string, kind = 'tts') =>
      act(async () => backend.emit('media://task-progress', { taskId: 1, shotId, kind, phase, resultPath: '', error: '' }));
    await progress(1, 'done');
    await progress(1, 'done');
    await progress(9, 'done');
    await progress(2, 'done', 'video');
    expect(button('配音 1/2')).toBeTruthy();
    await act(async () => finish());
    await settle();
    expect(backend.argsOf('generate_chapter_audios')).toEqual([{ chapterId: 10, allowUnconfigured: false, modelOverride: null }]);
    expect(argsOf(seen, 'message.success')).toContain('全章配音完成（失败镜可单独重试）');

    backend.answerDialogs(['/tmp/a.mp4', '/tmp/b.mp4', '/tmp/c.mp4']);
    await click(button('导入视频'));
    await settle();
    expect(backend.argsOf('import_chapter_videos')).toEqual([{ chapterId: 10, srcPaths: ['/tmp/a.mp4', '/tmp/b.mp4', '/tmp/c.mp4'] }]);
    expect(argsOf(seen, 'message.success')).toContain('已导入 3 个视频（按顺序对应分镜），可预览 / 纳入成片');
  });
});

describe('media panels', () => {
  it('a clip still running by its newest record keeps the panel busy with a stop, also when drawn again', async () => {
    await show([shotRecord(1, { status: 'done', image_path: 'a.png' })], {
      list_media_tasks_for_shot: (a) => (a.kind === 'video' ? [taskRecord('running')] : []),
      read_storyboard_image: () => 'data:image/png;base64,AAAA',
      cancel_shot_video: () => null,
    });
    const panel = el.querySelector('.shot-video-panel')!;
    expect(button('生成中…', panel)!.disabled).toBe(true);
    await click(button('停止', panel));
    expect(backend.argsOf('cancel_shot_video')).toEqual([{ shotId: 1 }]);
  });

  it("the cards' panels take their rows from the chapter's one read, not a read each", async () => {
    let clips = [taskRecord('running')];
    await show(
      [shotRecord(1, { status: 'done', image_path: 'a.png', dialogue: '走吧' }), shotRecord(2, { status: 'done', image_path: 'b.png', narration: '雨' })],
      {
        list_media_tasks_for_shot: (a) => (a.kind === 'video' && a.shotId === 1 ? clips : []),
        read_storyboard_image: () => 'data:image/png;base64,AAAA',
      },
    );
    expect(cards()).toHaveLength(2);
    expect(backend.argsOf('list_media_tasks_for_shot')).toEqual([]);
    const [first, second] = cards().map((c) => c.querySelector('.shot-video-panel')!);
    expect(button('生成中…', first)!.disabled).toBe(true);
    expect(button('生成视频', second)!.disabled).toBe(false);

    // The clip ends: its panel reads its own rows from then on.
    clips = [taskRecord('done', { result_path: 'storyboard_videos/1.mp4' })];
    await act(async () => backend.emit('media://task-progress', { taskId: 1, shotId: 1, kind: 'video', phase: 'done', resultPath: '', error: '' }));
    await settle();
    expect(backend.argsOf('list_media_tasks_for_shot')).toEqual([{ shotId: 1, kind: 'video' }]);
    expect(button('重新生成视频', first)).toBeTruthy();
  });

  it('a clip: the last shot cannot link; the dialog submits the trimmed prompt and the duration', async () => {
    await show([shotRecord(1, { status: 'done', image_path: 'a.png' })], {
      preview_shot_video: () => ({
        prompt: ' 缓慢推进 ',
        duration: 5,
        has_first_frame: true,
        supports_last_frame: true,
        next_shot_id: null,
        next_shot_has_image: false,
      }),
      read_storyboard_image: () => 'data:image/png;base64,AAAA',
      generate_shot_video: () => taskRecord('pending'),
    });
    await click(button('生成视频', el.querySelector('.shot-video-panel')!));
    await settle();
    const dialog = document.querySelector('.ant-modal')!;
    expect(dialog.textContent).toContain('生成视频 · 确认提交参数');
    expect(dialog.textContent).toContain('本章最后一镜，没有下一镜可衔接');
    expect(dialog.querySelector<HTMLInputElement>('input[type="checkbox"]')!.disabled).toBe(true);
    await click(button('开始生成'));
    await settle();
    expect(backend.argsOf('generate_shot_video')).toEqual([{ shotId: 1, promptOverride: '缓慢推进', durationOverride: 5, modelOverride: null, lastFrameShotId: null }]);
    expect(argsOf(seen, 'message.success')).toContain('已提交，正在后台生成（可继续其他操作）');
  });

  it('a voice-over panel names the voice, runs and plays the result', async () => {
    let tasks: MediaTask[] = [];
    await show([shotRecord(1, { dialogue: '走吧', characters: [], speaker: '' })], {
      list_media_tasks_for_shot: (a) => (a.kind === 'tts' ? tasks : []),
      generate_shot_audio: () => {
        tasks = [taskRecord('done', { kind: 'tts', result_path: 'storyboard_audios/1.mp3' })];
        return tasks[0];
      },
    });
    const panel = el.querySelector('.shot-voice-panel')!;
    expect(panel.textContent).toContain('关联音色：⚠ 未设音色（将用供应商默认）');
    expect(button('去 设置→配音', panel)).toBeTruthy();
    await click(button('配音', panel));
    await settle();
    await settle();
    expect(argsOf(seen, 'message.success')).toContain('配音完成');
    expect(button('重新配音', panel)).toBeTruthy();
    expect(panel.querySelector('audio')).toBeTruthy();
  });
});
