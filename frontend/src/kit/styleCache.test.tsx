import { Button } from 'antd';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../store/app';
import { KitTheme } from './index';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The class that scopes a themed button's CSS variables, and whether the page holds the variables for it.
const themeClass = (el: Element) => [...el.classList].find((c) => c.startsWith('tz-kit-'));
const variablesFor = (cls: string) =>
  [...document.querySelectorAll('style')].some((s) => s.textContent?.includes(`.${cls}{`) && s.textContent.includes('--ant-color-primary:'));

async function mountButton() {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<KitTheme><Button>确定</Button></KitTheme>));
  return { button: host.querySelector('button')!, unmount: () => act(async () => root.unmount()) };
}

afterEach(() => useAppStore.setState({ theme: 'light' }));

describe('the component library styles', () => {
  it('stay built after the last user unmounts, so a page entered again draws at once', async () => {
    useAppStore.setState({ theme: 'light' });
    const first = await mountButton();
    const cls = themeClass(first.button)!;
    expect(cls).toBeTruthy();
    await first.unmount();
    expect(variablesFor(cls)).toBe(true);
    const again = await mountButton();
    expect(themeClass(again.button)).toBe(cls);
    await again.unmount();
  });

  it('follow the light/dark switch: each theme keeps variables of its own, the shown one is defined', async () => {
    useAppStore.setState({ theme: 'light' });
    const { button, unmount } = await mountButton();
    const light = themeClass(button)!;
    await act(async () => useAppStore.setState({ theme: 'dark' }));
    const dark = themeClass(button)!;
    expect(dark).not.toBe(light);
    expect(variablesFor(dark)).toBe(true);
    await act(async () => useAppStore.setState({ theme: 'light' }));
    expect(themeClass(button)).toBe(light);
    expect(variablesFor(light)).toBe(true);
    // Nothing of the dark theme's variables reaches the light button's class.
    const lightRules = [...document.querySelectorAll('style')].filter((s) => s.textContent?.includes(`.${dark}{`));
    expect(lightRules.every((s) => !s.textContent!.includes(`.${light}{`))).toBe(true);
    await unmount();
  });
});
