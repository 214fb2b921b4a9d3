import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '../api/transport';
import { ART_STYLE_PRESETS, artStyleCaption, LOCKED_CAPTION, PLAIN_CAPTION, presetOfStyle, REVIEW_NOTES } from '../lib/artStyles';
import { loadKit } from '../lib/kit';
import { pageTests, typeInto } from '../test/mount';
import { argsOf, recordFeedback } from '../test/recordFeedback';
import { ArtStylePicker } from './ArtStylePicker';

const page = pageTests({ before: () => loadKit() });

const [first, , , , , cinematic, photoreal] = ART_STYLE_PRESETS;

describe('art-style presets', () => {
  it.each([
    ['a blank text stands for the first preset', '  ', first.id],
    ['a preset prompt, with blanks around it', `  ${cinematic.prompt}\n`, cinematic.id],
    ['any other text stands for none', '水墨风', undefined],
  ])('%s', (_name, text, id) => {
    expect(presetOfStyle(text)?.id).toBe(id);
  });

  it.each([
    ['locked', true, photoreal.prompt, LOCKED_CAPTION],
    ['a warn preset', false, cinematic.prompt, REVIEW_NOTES.warn],
    ['a block preset', false, photoreal.prompt, REVIEW_NOTES.block],
    ['a safe preset', false, first.prompt, PLAIN_CAPTION],
    ['a custom text', false, '水墨风', PLAIN_CAPTION],
  ])('caption: %s', (_name, locked, text, caption) => {
    expect(artStyleCaption(locked, text)).toBe(caption);
  });
});

// The picker against a back end whose works 1 and 3 have pictures.
async function mount(projectId: number, initial: string, saved: string[] = []) {
  const calls: string[] = [];
  const t: Transport = {
    name: 'ipc',
    invoke: async (cmd, args) => {
      calls.push(`${cmd} ${JSON.stringify(args)}`);
      if (cmd === 'project_has_images') return args.projectId === 1 || args.projectId === 3;
      return null;
    },
    listen: async () => () => {},
    service: async () => null,
    convertFileSrc: (p) => p,
  };
  setTransport(t);
  const picker = (id: number) => <ArtStylePicker projectId={id} initial={initial} onSaved={(s) => saved.push(s)} />;
  await page.render(picker(projectId), 0);
  return { calls, rerender: (id: number) => page.rerender(picker(id)) };
}

const buttonText = () => [...document.querySelectorAll('button')].map((b) => b.textContent?.replace(/\s/g, ''));
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s/g, '') === text) as HTMLElement;
const caption = () => document.querySelector('.art-style-picker-caption')?.textContent;
const input = () => document.querySelector('.art-style-picker input:not([role])') as HTMLInputElement;

describe('the art-style picker', () => {
  it('a work with pictures is locked until "强制修改" is confirmed; another work locks it again', async () => {
    const fb = recordFeedback();
    const { rerender } = await mount(1, first.prompt);
    expect(buttonText()).toEqual(['强制修改']);
    expect(input().disabled).toBe(true);
    expect(caption()).toBe(LOCKED_CAPTION);

    await act(async () => button('强制修改').click());
    const [ask] = argsOf<{ title: string; okText: string; onOk: () => void }>(fb, 'modal.confirm');
    expect(ask).toMatchObject({ title: '强制修改画风？', okText: '解锁修改', cancelText: '取消' });
    await act(async () => ask.onOk());
    expect(argsOf(fb, 'message.info')).toEqual(['已解锁画风修改，记得改后重新出图保持一致']);
    expect(buttonText()).toEqual(['保存画风']);
    expect(input().disabled).toBe(false);
    expect(caption()).toBe(PLAIN_CAPTION);

    await rerender(3);
    expect(buttonText()).toEqual(['强制修改']);
  });

  it('a work without pictures saves the trimmed text and hands it on', async () => {
    const fb = recordFeedback();
    const saved: string[] = [];
    const { calls } = await mount(2, '', saved);
    expect(buttonText()).toEqual(['保存画风']);
    await typeInto(input(), '  水墨风 ');
    await act(async () => button('保存画风').click());
    expect(calls).toContain('set_project_art_style {"projectId":2,"artStyle":"水墨风"}');
    expect(saved).toEqual(['水墨风']);
    expect(argsOf(fb, 'message.error')).toEqual([]);
  });

  it('a failed save shows its message and hands nothing on', async () => {
    const fb = recordFeedback();
    const saved: string[] = [];
    await mount(2, '', saved);
    const t: Transport = {
      name: 'ipc',
      invoke: async () => {
        throw { code: 'NOT_FOUND', message: "未找到: 作品 '2' 不存在" };
      },
      listen: async () => () => {},
      service: async () => null,
      convertFileSrc: (p) => p,
    };
    setTransport(t);
    await act(async () => button('保存画风').click());
    expect(argsOf(fb, 'message.error')).toEqual(["未找到: 作品 '2' 不存在"]);
    expect(saved).toEqual([]);
  });
});
