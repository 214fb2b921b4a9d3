import { useEffect, useRef, useState } from 'react';
import { loadKit, type Kit } from '../lib/kit';

interface Shown {
  text: string;
  rect: DOMRect;
  kit: Kit;
}

// Replaces the browser's own title tooltips with the component library's tooltip (loaded with the first one).
export function NativeTitleTooltips() {
  const [shown, setShown] = useState<Shown | null>(null);
  const tracked = useRef<Element | null>(null);
  const timer = useRef<number | null>(null);
  // Bumped whenever the tracked element changes or tracking stops, so a late kit load shows nothing stale.
  const generation = useRef(0);

  useEffect(() => {
    const drop = () => {
      generation.current += 1;
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
      setShown(null);
    };
    const stop = () => {
      drop();
      tracked.current = null;
    };
    const onOver = (e: MouseEvent) => {
      const start = e.target instanceof Element ? e.target : null;
      const el = start?.closest('[title],[data-native-title]') ?? null;
      if (el === tracked.current) return;
      drop();
      tracked.current = el;
      if (!el) return;
      if (el.hasAttribute('title')) {
        const title = el.getAttribute('title') ?? '';
        el.setAttribute('data-native-title', title);
        if (!el.hasAttribute('aria-label') && title) el.setAttribute('aria-label', title);
        el.removeAttribute('title');
      }
      const text = el.getAttribute('data-native-title') ?? '';
      if (!text.trim()) return;
      const rect = el.getBoundingClientRect();
      const mine = generation.current;
      timer.current = window.setTimeout(() => {
        loadKit().then(
          (kit) => {
            if (generation.current === mine) setShown({ text, rect, kit });
          },
          () => {},
        );
      }, 150);
    };
    const onOut = (e: MouseEvent) => {
      if (!e.relatedTarget) stop();
    };
    document.addEventListener('mouseover', onOver, true);
    document.addEventListener('mouseout', onOut, true);
    window.addEventListener('scroll', stop, true);
    window.addEventListener('wheel', stop, true);
    window.addEventListener('mousedown', stop, true);
    return () => {
      document.removeEventListener('mouseover', onOver, true);
      document.removeEventListener('mouseout', onOut, true);
      window.removeEventListener('scroll', stop, true);
      window.removeEventListener('wheel', stop, true);
      window.removeEventListener('mousedown', stop, true);
      drop();
    };
  }, []);

  if (!shown) return null;
  const Tip = shown.kit.TitleTooltip;
  return <Tip text={shown.text} rect={shown.rect} />;
}
