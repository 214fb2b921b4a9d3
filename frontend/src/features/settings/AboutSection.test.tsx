import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Answers, ServiceAnswers } from '../../test/fakeBackend';
import { buttonIn, click, pageTests, settle } from '../../test/mount';
import { argsOf } from '../../test/recordFeedback';
import { AboutSection } from './AboutSection';

const page = pageTests({ before: () => import('antd') });
let el: HTMLElement;

async function show(services: ServiceAnswers, answers: Answers = {}) {
  const shown = await page.show(<AboutSection />, answers, { 'app.getVersion': () => '2.3.4', ...services });
  el = shown.el;
  return shown;
}
const dialog = () => document.querySelector('.ant-modal') as HTMLElement | null;

const UPDATE = { version: '1.2.0', body: '修复：<b>粗体</b> 不再是标签\n第二行 & <script>x</script>' };

// A download the test drives: events are sent when the test says, and the download ends when the test says.
function controlledDownload() {
  let finish: (v: unknown) => void = () => {};
  let fail: (e: unknown) => void = () => {};
  return {
    answer: () =>
      new Promise((resolve, reject) => {
        finish = resolve;
        fail = reject;
      }),
    finish: () => finish(null),
    fail: (e: unknown) => fail(e),
  };
}

describe('about section', () => {
  it('reads the version the program was built as', async () => {
    await show({});
    expect(el.textContent).toContain('TessalyAI漫剧创作');
    expect(el.querySelector('.settings-version')!.textContent).toBe('当前版本 2.3.4');
    expect(el.textContent).toContain('面向网文作者的本地 AI 创作工作台 —— 书架管理、章节写作、Story Bible 设定集、 AI 续写与拆书，数据全部留在本机。');
  });

  it.each([
    ['the shell cannot say: the back end reports it', () => ({ os: 'linux', arch: 'x86_64', app_version: '2.3.4', data_dir: '/d' }), '当前版本 2.3.4'],
    ['neither can say: no number rather than a wrong one', () => Promise.reject({ code: 'INTERNAL', message: 'x' }), '当前版本 '],
  ])('%s', async (_name, systemInfo, want) => {
    await show({ 'app.getVersion': () => Promise.reject('shell operation app.getVersion is not available') }, { get_system_info: systemInfo });
    expect(el.querySelector('.settings-version')!.textContent).toBe(want);
    expect(el.textContent).not.toContain('0.1.0');
  });

  it.each([
    ['no update', () => null, 'message.success', '当前已是最新版本'],
    ['a failed check', () => Promise.reject('manifest unreachable'), 'message.warning', '检查更新失败: manifest unreachable'],
  ])('%s', async (_name, check, kind, text) => {
    const { seen } = await show({ 'updater.check': check });
    await click(buttonIn(el, '检查更新')!);
    expect(argsOf(seen, kind)).toEqual([text]);
    expect(dialog()).toBeNull();
  });
});

describe('update dialog', () => {
  it('shows the version and the notes as plain text; the download runs to "下载完成" and restarts', async () => {
    const dl = controlledDownload();
    const { backend } = await show({ 'updater.check': () => UPDATE, 'updater.download': dl.answer });
    await click(buttonIn(el, '检查更新')!);
    const d = dialog()!;
    expect(d.textContent).toContain('软件更新');
    expect(d.textContent).toContain('新版本：1.2.0');
    expect(d.textContent).toContain('更新日志：');
    const notes = d.querySelector('.update-notes') as HTMLElement;
    // The notes stand as written: their markup is text, their line break kept.
    expect(notes.textContent).toBe(UPDATE.body);
    expect(notes.querySelector('b, script')).toBeNull();
    expect(buttonIn(d, '稍后')).toBeTruthy();

    await click(buttonIn(d, '安装更新')!);
    expect(d.textContent).toContain('正在下载更新...');
    expect(buttonIn(d, '稍后')).toBeUndefined();
    expect(buttonIn(d, '安装更新')).toBeUndefined();
    expect(d.querySelector('.ant-modal-close')).toBeNull();

    await act(async () => backend.emit('tz://update-progress', { phase: 'started', contentLength: 2 * 1048576 }));
    await act(async () => backend.emit('tz://update-progress', { phase: 'progress', chunkLength: 1048576 }));
    await act(async () => backend.emit('tz://update-progress', { phase: 'progress', chunkLength: 524288 }));
    expect(d.querySelector('.ant-progress')!.textContent).toContain('75%');
    expect(d.querySelector('.update-bytes')!.textContent).toBe('1.5 MB / 2.0 MB');

    // While downloading, neither the escape key nor the mask closes the dialog.
    await act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true })));
    const mask = document.querySelector('.ant-modal-wrap') as HTMLElement | null;
    if (mask) await click(mask);
    expect(dialog()!.textContent).toContain('正在下载更新...');

    await act(async () => backend.emit('tz://update-progress', { phase: 'finished' }));
    await act(async () => dl.finish());
    await settle();
    expect(d.textContent).toContain('下载完成，重启应用以完成更新');
    expect(backend.services.map((s) => `${s.service}.${s.op}`)).toEqual(['app.getVersion', 'updater.check', 'updater.download', 'updater.install']);
    await click(buttonIn(d, '重启应用')!);
    // The restart stores the pending saves first, so the relaunch comes a step later.
    await vi.waitFor(() => expect(backend.services.at(-1)).toMatchObject({ service: 'process', op: 'relaunch' }));
  });

  it('a download without a length shows 0 % and no byte counts until it ends', async () => {
    const dl = controlledDownload();
    const { backend } = await show({ 'updater.check': () => UPDATE, 'updater.download': dl.answer });
    await click(buttonIn(el, '检查更新')!);
    await click(buttonIn(dialog()!, '安装更新')!);
    await act(async () => backend.emit('tz://update-progress', { phase: 'started' }));
    await act(async () => backend.emit('tz://update-progress', { phase: 'progress', chunkLength: 4096 }));
    expect(dialog()!.querySelector('.ant-progress')!.textContent).toContain('0%');
    expect(dialog()!.querySelector('.update-bytes')).toBeNull();
    await act(async () => backend.emit('tz://update-progress', { phase: 'finished' }));
    await act(async () => dl.finish());
    await settle();
    expect(dialog()!.textContent).toContain('下载完成，重启应用以完成更新');
  });

  it('a failed download shows "更新失败" and returns to the offer; closing resets the progress', async () => {
    const dl = controlledDownload();
    const { backend, seen } = await show({ 'updater.check': () => UPDATE, 'updater.download': dl.answer });
    await click(buttonIn(el, '检查更新')!);
    await click(buttonIn(dialog()!, '安装更新')!);
    await act(async () => backend.emit('tz://update-progress', { phase: 'started', contentLength: 1000 }));
    await act(async () => backend.emit('tz://update-progress', { phase: 'progress', chunkLength: 500 }));
    await act(async () => dl.fail('signature mismatch'));
    await settle();
    expect(argsOf(seen, 'modal.error')).toEqual([{ title: '更新失败', content: 'signature mismatch' }]);
    expect(buttonIn(dialog()!, '安装更新')).toBeTruthy();
    expect(backend.services.some((s) => s.op === 'install')).toBe(false);

    await click(buttonIn(dialog()!, '稍后')!);
    await settle(400);
    expect(document.querySelector(".ant-modal.ant-zoom-leave")).not.toBeNull();
    // Opened again, the dialog starts over.
    await click(buttonIn(el, '检查更新')!);
    await click(buttonIn(dialog()!, '安装更新')!);
    expect(dialog()!.querySelector('.ant-progress')!.textContent).toContain('0%');
    expect(dialog()!.querySelector('.update-bytes')).toBeNull();
  });

  it('notes that are empty leave out the change log', async () => {
    await show({ 'updater.check': () => ({ version: '1.2.0', body: '' }) });
    await click(buttonIn(el, '检查更新')!);
    expect(dialog()!.textContent).toContain('新版本：1.2.0');
    expect(dialog()!.textContent).not.toContain('更新日志：');
  });
});
