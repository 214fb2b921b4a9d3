import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PlainButton, PlainKitScope } from '../../components/PlainKit';
import { KitTheme } from '../../kit';
import { pageTests, settle } from '../../test/mount';
import { LightVoiceSelect } from './VoiceParts';

vi.setConfig({ testTimeout: 120_000 });
const t = pageTests({ before: () => import('antd') });

const voices = [
  { id: 'calm', label: '沉稳女声', gender: '女' },
  { id: 'bright', label: '欢快男声', gender: '男' },
];

const press = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 })));

describe("a card's light voice choice", () => {
  it('shows the chosen voice as text, and a press opens the library select whose pick is passed on', async () => {
    const onChange = vi.fn();
    const el = await t.render(
      <KitTheme>
        <PlainKitScope>
          <LightVoiceSelect value="calm" voices={voices} onChange={onChange} />
        </PlainKitScope>
      </KitTheme>,
    );
    expect(el.querySelector('[role="combobox"][aria-label="音色"]')?.textContent).toContain('沉稳女声');
    expect(el.querySelector('.ant-select-selector, .ant-select-content')).toBeNull();
    await press(el.querySelector('.bible-voice-light')!);
    await settle(100);
    const option = [...document.querySelectorAll('.ant-select-item-option')].find((o) => o.textContent?.includes('欢快男声'));
    expect(option).toBeTruthy();
    await act(async () => void (option as HTMLElement).click());
    expect(onChange).toHaveBeenCalledWith('bright');
  });

  it('becomes the library select, with its clear control, when pointed at', async () => {
    const onChange = vi.fn();
    const el = await t.render(
      <KitTheme>
        <LightVoiceSelect value="calm" voices={voices} onChange={onChange} />
      </KitTheme>,
    );
    const light = el.querySelector('.bible-voice-light')!;
    await act(async () => void light.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
    await act(async () => void light.dispatchEvent(new PointerEvent('pointerenter', { bubbles: false })));
    await settle(50);
    expect(el.querySelector('.bible-voice-light')).toBeNull();
    const clear = el.querySelector('.bible-voice-select .ant-select-clear');
    expect(clear).toBeTruthy();
  });
});

describe('plain buttons', () => {
  it('pass clicks on, but not while loading or disabled', async () => {
    const onClick = vi.fn();
    const draw = (p: { loading?: boolean; disabled?: boolean }) => (
      <KitTheme>
        <PlainKitScope>
          <PlainButton {...p} label="AI 推荐" onClick={onClick}>
            AI 推荐
          </PlainButton>
        </PlainKitScope>
      </KitTheme>
    );
    const el = await t.render(draw({}));
    const button = () => el.querySelector('button[aria-label="AI 推荐"]') as HTMLButtonElement;
    expect(button().className).toMatch(/\bant-btn\b.*\bant-btn-sm\b/);
    await act(async () => button().click());
    expect(onClick).toHaveBeenCalledTimes(1);
    await t.rerender(draw({ loading: true }));
    expect(button().querySelector('.ant-btn-loading-icon')).toBeTruthy();
    await act(async () => button().click());
    await t.rerender(draw({ disabled: true }));
    await act(async () => button().click());
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
